# Pre-denoise of a 4000x3000 frame's luma in its three modes and the
# main-frame intake, on pinned processors.
fuse_benchmark(NAME bench_multiframe_predenoise
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multiframe_predenoise_bench.cpp
  LIBS multiframe_nf fuse_fixtures)
