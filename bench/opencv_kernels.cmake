# Our side of the kernels that bench/opencv_kernels.py times beside OpenCV:
# the Opt object's 16-bit reduce at 1 and 8 threads.
fuse_benchmark(NAME bench_opencv_kernels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opencv_kernels_bench.cpp
  LIBS pyramid_nf)
