# Morphology on 8-bit one-channel masks and maps: CMorphologyFilter (both
# engines). The HDR build's four extra 3x3 slots are declared by the class.
fuse_imaging_family(NAME morphology
  SOURCES morphology_pixelwise.cpp morphology_ring.cpp morphology_fast_max.cpp
  HDR_SOURCES morphology_fast_min.cpp
  DEPENDS images)
