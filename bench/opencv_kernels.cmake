# Our side of the kernels that bench/opencv_kernels.py times beside OpenCV:
# the 16-bit reduces of the night build (the Opt object at 1 and 8 threads,
# the base object's serial kernel) and of the HDR build.
fuse_benchmark(NAME bench_opencv_kernels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opencv_kernels_bench.cpp
  LIBS pyramid_nf)
fuse_benchmark(NAME bench_opencv_kernels_ef
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opencv_kernels_ef_bench.cpp
  LIBS pyramid_ef)
