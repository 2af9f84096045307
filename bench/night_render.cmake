# Render of the fixture night burst through libnightfuse's exported API, with
# the pipeline's per-stage times.
fuse_benchmark(NAME bench_night_render
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/night_render_bench.cpp
  LIBS nightfuse fuse_fixtures OpenMP::OpenMP_CXX)
target_compile_definitions(bench_night_render PRIVATE
  NIGHT_SAMPLE_CFG="${FUSE_ROOT}/night/etc/tsl_night.cfg")
