# HDR ghost detection: the whole detection on three 2000x1500 BGR exposures
# and its stages (argument: team size); the level differences and the map
# maximum on a 1000x750 level beside a copy of its two inputs.
fuse_benchmark(NAME bench_hdr_ghost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_ghost_bench.cpp
  LIBS hdrghost_ef hdrext_ef filters_ef morphology_ef smoothing_ef pyramid_ef images_ef
       multichannel_ef memory_ef fuse_fixtures)
