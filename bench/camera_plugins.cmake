# The camera plug-in layer's own cost per call, through the host library over
# stand-in engines that pass straight through.
fuse_benchmark(NAME bench_camera_plugins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_plugins_bench.cpp
  LIBS camhal_host paramcore tdncore facecore bokehcore fuse_fixtures OpenMP::OpenMP_CXX)
target_compile_definitions(bench_camera_plugins PRIVATE
  TDNPLUG_PATH="$<TARGET_FILE:tdnplug>" FACEPLUG_PATH="$<TARGET_FILE:faceplug>"
  BOKEHPLUG_PATH="$<TARGET_FILE:bokehplug>")
add_dependencies(bench_camera_plugins tdnplug faceplug bokehplug)
