# The engine's HDR render of three exposures (4000x3000 and 1920x1080, with
# the alignment) at 1, 4 and 8 threads, its stage times, and how much of the
# weight build and the detail fusion its two worker threads hide.
fuse_benchmark(NAME bench_hdr_render
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_render_bench.cpp
  LIBS hdrpipeline_ef hdrfusion_ef hdralign_ef hdrghost_ef hdrext_ef localcurves_ef filters_ef
       smoothing_ef pyramid_ef images_ef multichannel_ef memory_ef fuse_fixtures)
