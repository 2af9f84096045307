# HDR fusion stages on three 2000x1500 exposures (argument: team size): both
# weight builds, the ghost embedding of ten regions, the re-linearisation,
# the pyramid fusion and the stretch,
# and the detail fusion of three 4000x3000 detail images.
fuse_benchmark(NAME bench_hdr_fusion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_fusion_bench.cpp
  LIBS hdrfusion_ef hdralign_ef hdrghost_ef hdrext_ef localcurves_ef filters_ef smoothing_ef
       pyramid_ef images_ef multichannel_ef memory_ef fuse_fixtures)
