# libpanostitch feature pipeline on the 960x540 feature image of a 1080p sweep.
fuse_benchmark(NAME bench_panorama SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_bench.cpp LIBS panostitch)
