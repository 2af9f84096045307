# Registration stages on a 4000x3000 frame pair and the two warps of a
# 4000x3008 YUV frame.
fuse_benchmark(NAME bench_registration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_bench.cpp
  LIBS registration_nf images_nf multichannel_nf math_nf filters_nf memory_nf fuse_fixtures)
