# Subsystem-4 filters on 4000x3000 frames: the unsharp mask (full pass and
# whole call), 5x5 smoothing, fast 3x3 maxima and the local tone curves.
# Regions whose team is the processor count are measured under taskset.
fuse_benchmark(NAME bench_imagefilters
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagefilters_bench.cpp
  LIBS sharpen_nf smoothing_nf morphology_nf localcurves_nf fuse_fixtures)
