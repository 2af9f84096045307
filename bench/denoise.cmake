# The non-local-means denoise of the night build: the parallel 2-D drivers,
# the serial 5x5 YUVH and luma denoise, and the parallel temporal fusion.
fuse_benchmark(NAME bench_denoise
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_bench.cpp
  LIBS nlm_nf fuse_fixtures)
