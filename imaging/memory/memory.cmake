# Memory pool, usage counters, stopwatch and the idle worker-thread pool.
fuse_imaging_family(NAME memory
  SOURCES mem_pool.cpp timer.cpp thread_pool.cpp)
