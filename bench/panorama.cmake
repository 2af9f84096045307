# libpanostitch feature pipeline on the 960x540 feature image of a 1080p sweep.
fuse_benchmark(NAME bench_panorama SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_bench.cpp LIBS panostitch)
# Alignment and blending of a 1080p sweep: pruning, estimate, warp, projection, crop, whole attach.
fuse_benchmark(NAME bench_panorama_align SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_align_bench.cpp
               LIBS panostitch fuse_fixtures)
# The C interface on a 1080p vertical sweep: per attached frame (one core and all) and the final call.
fuse_benchmark(NAME bench_panorama_interface SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_interface_bench.cpp
               LIBS panostitch fuse_fixtures android_host)
# Frames per second through the JVM (run by hand, default tree):
#   build/default/tests/java/sweep-frames DIR 2 1920 1080 12 60
#   java -Djava.library.path=build/default/panorama -cp build/default/tests/java/classes Driver bench DIR
# Star features of a 1080p frame: detect-and-describe and its stages, one core and eight.
fuse_benchmark(NAME bench_panorama_star SOURCES ${CMAKE_CURRENT_LIST_DIR}/panorama_star_bench.cpp
               LIBS panostitch fuse_fixtures)
