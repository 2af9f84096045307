# Separable 5x5 binomial smoothing: CSmoothFilter5x5 (both engines; the HDR
# build has seven slots and its parallel luma form as a free function).
fuse_imaging_family(NAME smoothing
  SOURCES smooth_filter5x5_lines.cpp smooth_filter5x5_images.cpp smooth_filter5x5_parallel.cpp
  HDR_SOURCES smooth_filter5x5_hdr.cpp
  DEPENDS images multichannel)
