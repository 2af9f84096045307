# Kernels of the night render's hottest stages, each beside its plain twin:
# the reference intake's bicubic warp of a 12-megapixel plane, the feature
# matcher on the largest point lists, the level-0 window sums.
fuse_benchmark(NAME bench_night_kernels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/night_kernels_bench.cpp
  LIBS registration_nf nlm_nf images_nf memory_nf fuse_fixtures)
