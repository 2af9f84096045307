# The HDR build's fast pyramid, morphology and smoothing kernels on 12-MP
# images at 1, 4 and 8 threads.
fuse_benchmark(NAME bench_hdr_fast_kernels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_fast_kernels_bench.cpp
  LIBS pyramid_ef morphology_ef smoothing_ef images_ef)
