# Serial pyramid kernels (reduce, expand, band, fused expansion) beside a
# copy of their output.
fuse_benchmark(NAME bench_pyramid_serial
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyramid_serial_bench.cpp
  LIBS pyramid_nf)
