# The camera plug-in layer's own cost per call, through the host library over
# stand-in engines that pass straight through.
fuse_benchmark(NAME bench_camera_plugins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_plugins_bench.cpp
  LIBS camhal_host paramcore tdncore facecore bokehcore fuse_fixtures OpenMP::OpenMP_CXX)
target_compile_definitions(bench_camera_plugins PRIVATE
  TDNPLUG_PATH="$<TARGET_FILE:tdnplug>" FACEPLUG_PATH="$<TARGET_FILE:faceplug>"
  BOKEHPLUG_PATH="$<TARGET_FILE:bokehplug>")
add_dependencies(bench_camera_plugins tdnplug faceplug bokehplug)

# The night and HDR plug-ins against the engines' own functions.
fuse_benchmark(NAME bench_camera_plugins_engines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_plugins_engines_bench.cpp
  LIBS camhal_host paramcore nightfuse expofuse fuse_fixtures)
target_compile_definitions(bench_camera_plugins_engines PRIVATE
  NIGHTPLUG_PATH="$<TARGET_FILE:nightplug>" EXPOPLUG_PATH="$<TARGET_FILE:expoplug>"
  NIGHT_SAMPLE_CFG="${FUSE_ROOT}/night/etc/tsl_night.cfg"
  HDR_SAMPLE_CFG="${FUSE_ROOT}/hdr/etc/tsl_hdr_back_64.cfg")
add_dependencies(bench_camera_plugins_engines nightplug expoplug)

# Identical night and HDR shots in one process, side by side, with rand()
# disturbed: how many different pictures each engine gives (run by hand).
fuse_benchmark(NAME bench_engine_shot_repeat
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_shot_repeat.cpp
  LIBS camhal_host paramcore fuse_fixtures ${CMAKE_DL_LIBS})
target_compile_definitions(bench_engine_shot_repeat PRIVATE
  NIGHTPLUG_PATH="$<TARGET_FILE:nightplug>" EXPOPLUG_PATH="$<TARGET_FILE:expoplug>"
  NIGHT_SAMPLE_CFG="${FUSE_ROOT}/night/etc/tsl_night.cfg"
  HDR_SAMPLE_CFG="${FUSE_ROOT}/hdr/etc/tsl_hdr_back_64.cfg")
add_dependencies(bench_engine_shot_repeat nightplug expoplug)
