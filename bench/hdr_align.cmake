# HDR exposure alignment: the whole alignment of three 12-MP exposures and
# its stages (argument: team size), RANSAC on 500 pairs, the mask builders.
fuse_benchmark(NAME bench_hdr_align
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_align_bench.cpp
  LIBS hdralign_ef hdrext_ef filters_ef features_ef registration_ef pyramid_ef images_ef math_ef
       memory_ef fuse_fixtures)
