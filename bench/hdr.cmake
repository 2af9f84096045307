# HDR framework extensions on 12-MP frames: histogram, level mapping,
# region labelling (argument: team size).
fuse_benchmark(NAME bench_hdr
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_bench.cpp
  LIBS hdrext_ef images_ef multichannel_ef memory_ef fuse_fixtures)

# The HDR build's grid warps of a 4000x3008 BGR frame and one plane.
fuse_benchmark(NAME bench_hdr_warp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_warp_bench.cpp
  LIBS registration_ef images_ef memory_ef fuse_fixtures)
