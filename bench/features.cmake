# The sharpness check on a 4000x3008 frame and the parallel pyramid corner
# detection on a 1000x752 level, at several team sizes.
fuse_benchmark(NAME bench_features
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/features_bench.cpp
  LIBS features_nf sharpness_nf)
