# The multi-frame denoise's wavelet pyramid: block transforms of a 2000x1500
# low band and the YUVH conversions of a 4000x3000 frame, each beside a plain
# copy of its output.
fuse_benchmark(NAME bench_multiframe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multiframe_bench.cpp
  LIBS multiframe_nf fuse_fixtures)
