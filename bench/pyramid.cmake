# Second-kernel Short reduce and expand of the pyramid kernels.
fuse_benchmark(NAME bench_pyramid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyramid_bench.cpp
  LIBS pyramid_nf)
