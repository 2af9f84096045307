# Loading a parameter text of 300 keys with both readers.
fuse_benchmark(NAME bench_filters
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_bench.cpp
  LIBS filters_nf)
