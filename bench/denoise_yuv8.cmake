# The serial 8-bit denoise forms (packed YUV8 against the parallel driver, Y4UV).
fuse_benchmark(NAME bench_denoise_yuv8
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_yuv8_bench.cpp
  LIBS nlm_nf fuse_fixtures)
