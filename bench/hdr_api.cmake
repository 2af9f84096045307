# The HDR engine's C interface as the HDR plug-in calls it, through dlopen:
# the copy of one exposure into its slot.
fuse_benchmark(NAME bench_hdr_api
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdr_api_bench.cpp
  LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(bench_hdr_api PRIVATE
  EXPOFUSE_PATH="$<TARGET_FILE:expofuse>" HDR_ETC_DIR="${FUSE_ROOT}/hdr/etc")
add_dependencies(bench_hdr_api expofuse)
