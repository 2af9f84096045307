# The quality benchmark (bench/quality/README.md): photo-like night bursts and
# HDR brackets through the plug-ins, beside OpenCV in quality_peer.py.
if(TARGET nightplug AND TARGET expoplug)
  set(_host ${FUSE_ROOT}/tools/camera-host)
  add_executable(bench_quality ${CMAKE_CURRENT_LIST_DIR}/quality/quality_shots.cpp
                               ${_host}/console.cpp ${_host}/engine_lines.cpp ${_host}/host_common.cpp
                               ${_host}/logo_root.cpp)
  target_include_directories(bench_quality PRIVATE ${FUSE_ROOT})
  target_link_libraries(bench_quality PRIVATE camhal_host paramcore android_host fuse_fixtures ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_quality PRIVATE
    FUSE_NIGHTPLUG_PATH="$<TARGET_FILE:nightplug>" FUSE_EXPOPLUG_PATH="$<TARGET_FILE:expoplug>"
    FUSE_NIGHT_CFG="${FUSE_ROOT}/night/etc/tsl_night.cfg" FUSE_HDR_CFG="${FUSE_ROOT}/hdr/etc/tsl_hdr_back_64.cfg"
    FUSE_DEMO_DIR="${CMAKE_BINARY_DIR}/bench/quality" FUSE_DEVICE_ROOT="${CMAKE_BINARY_DIR}/bench/quality/device")
  add_dependencies(bench_quality nightplug expoplug)
endif()
