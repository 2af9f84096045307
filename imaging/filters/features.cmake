# Corner detection (plain and parallel; the HDR build adds the map-free
# candidate-list detector) and, night build only, the sharpness check.
fuse_imaging_family(NAME features
  SOURCES feature_point.cpp feature_point_opt.cpp
  HDR_SOURCES feature_point_hdr.cpp
  DEPENDS filters images memory)
fuse_imaging_family(NAME sharpness
  SOURCES check_sharpness.cpp
  DEPENDS filters images memory
  NIGHT_ONLY)
