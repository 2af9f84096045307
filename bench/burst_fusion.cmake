# Burst intake and fusion at 4000x3000 and 1920x1080: one reference
# aligned onto the main frame, the full road's fusion of 4 and 7 frames and
# the weighted simple road; 1, 4 and 8 pinned threads. Also the pool peak of
# the full road on 16 frames of 4000x3000 (run alone: --benchmark_filter=PoolPeak).
fuse_benchmark(NAME bench_burst_fusion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/burst_fusion_bench.cpp
  LIBS multiframe_nf fuse_fixtures)
