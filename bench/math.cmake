# Homography fitting: the 4-point fit of the RANSAC loop and a large refit.
fuse_benchmark(NAME bench_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/math_bench.cpp LIBS math_nf)
