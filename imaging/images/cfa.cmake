# 16/32-bit multi-channel images and the 32-bit raw plane.
fuse_imaging_family(NAME multichannel
  SOURCES multi_channel_image.cpp
  DEPENDS images)

# CFA raw image: pattern tables, conversions, preview and the raw files.
fuse_imaging_family(NAME cfa
  SOURCES cfa_image.cpp raw_files.cpp
  DEPENDS images multichannel)
