# Parallel 8-bit second-kernel reduce, expand and band subtract of the night
# build's CGaussianPyramidOpt2 against a copy of the same plane.
fuse_benchmark(NAME bench_pyramid_parallel_byte
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyramid_parallel_byte_bench.cpp
  LIBS pyramid_nf)
