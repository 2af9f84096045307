# The logo overlay and its picture, carried by both engine libraries.
fuse_imaging_family(NAME logo
  SOURCES logo_array.cpp logo_overlay.cpp
  DEPENDS images)
