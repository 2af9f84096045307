# Exposure blend and the exposure pyramid of the night stages at the packed
# size of a 12-megapixel frame (2000x1500), K = 4; 1, 4 and 8 pinned threads.
fuse_benchmark(NAME bench_night_stages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/night_stages_bench.cpp
  LIBS night_stages_nf fuse_fixtures)
