# Memory pool: Allocate + Deallocate of frame- and line-sized blocks.
fuse_benchmark(NAME mem_pool_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_bench.cpp
  LIBS memory_nf)
