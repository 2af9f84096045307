# Multi-frame fusion of 4000x3000 bursts: the grouped fusion of 4 frames
# (2 x 2), a 7-frame full road's levels, and seven plain sums with their
# averages and the long / short merge; 1, 4 and 8 pinned threads.
fuse_benchmark(NAME bench_multiframe_fusion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multiframe_fusion_bench.cpp
  LIBS multiframe_nf fuse_fixtures)
