# Parallel 8-bit second-kernel reduce, expand and band subtract of the night
# build's CGaussianPyramidOpt2 against a copy of the same plane.
fuse_benchmark(NAME bench_pyramid2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyramid2_bench.cpp
  LIBS pyramid_nf)
