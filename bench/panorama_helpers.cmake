# libpanostitch utility kernels on full frames, single-threaded: box
# reductions, integral tables, area resize and Gaussian blurs.
fuse_benchmark(NAME bench_panorama_helpers SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_helpers_bench.cpp
               LIBS panostitch)
