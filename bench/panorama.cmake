# libpanostitch feature pipeline on the 960x540 feature image of a 1080p sweep.
fuse_benchmark(NAME bench_panorama SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_bench.cpp LIBS panostitch)
# Alignment and blending of a 1080p sweep: pruning, estimate, warp, projection, crop, whole attach.
fuse_benchmark(NAME bench_panorama_align SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_align_bench.cpp
               LIBS panostitch fuse_fixtures)
