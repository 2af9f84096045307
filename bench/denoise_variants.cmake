# The serial 16-bit YUV denoise forms with the noise-coefficient map.
fuse_benchmark(NAME bench_denoise_variants
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_variants_bench.cpp
  LIBS nlm_nf fuse_fixtures)

# The level-0 band denoise with the map (three inputs) and the grouped fusion.
fuse_benchmark(NAME bench_denoise_bands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_bands_bench.cpp
  LIBS nlm_nf fuse_fixtures)
