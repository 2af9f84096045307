# The HDR build's map-free corner detection on a 960x540 level and its
# sampled global-offset estimate on a 4000x3000 pair (both one thread).
fuse_benchmark(NAME bench_hdr_detect_match
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_detect_match_bench.cpp
  LIBS features_ef registration_ef images_ef memory_ef fuse_fixtures)
