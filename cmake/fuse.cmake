# Helper functions of the build. Areas declare their targets through these so
# that every tree (host, aarch64, ilp32, fuzz) gets the same shape.

set(FUSE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(FUSE_ROOT ${FUSE_ROOT} ABSOLUTE)
set(FUSE_FUZZ_SECONDS 20 CACHE STRING "seconds each fuzz target runs under ctest")

# GoogleTest: Debian's prebuilt libraries on the host; built from
# /usr/src/googletest with the tree's compiler for the aarch64 and ILP32 trees.
function(fuse_find_test_framework)
  if(FUSE_TREE STREQUAL "host" OR FUSE_TREE STREQUAL "fuzz")
    find_package(GTest REQUIRED)
    find_package(Threads REQUIRED)
    add_library(fuse_gtest INTERFACE)
    target_link_libraries(fuse_gtest INTERFACE GTest::gtest GTest::gmock Threads::Threads)
    add_library(fuse_gtest_main INTERFACE)
    target_link_libraries(fuse_gtest_main INTERFACE GTest::gtest_main GTest::gmock Threads::Threads)
  else()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -w)
      endif()
    endforeach()
    add_library(fuse_gtest INTERFACE)
    target_link_libraries(fuse_gtest INTERFACE gtest gmock)
    add_library(fuse_gtest_main INTERFACE)
    target_link_libraries(fuse_gtest_main INTERFACE gtest_main gmock)
  endif()
endfunction()

# Each named directory must exist and hold a CMakeLists.txt: a misspelt or
# deleted one fails the configure instead of dropping its build and tests.
macro(fuse_add_dirs)
  foreach(_d ${ARGN})
    if(NOT EXISTS ${FUSE_ROOT}/${_d}/CMakeLists.txt)
      message(FATAL_ERROR "fuse_add_dirs: ${_d} has no CMakeLists.txt (missing or misspelt directory)")
    endif()
    add_subdirectory(${FUSE_ROOT}/${_d} ${CMAKE_BINARY_DIR}/${_d})
  endforeach()
endmacro()

# tests/<area>/CMakeLists.txt, filtered by a regular expression on <area>.
macro(fuse_add_test_dirs)
  cmake_parse_arguments(_T "" "INCLUDE;EXCLUDE" "" ${ARGN})
  file(GLOB _tdirs CONFIGURE_DEPENDS ${FUSE_ROOT}/tests/*/CMakeLists.txt)
  list(SORT _tdirs)
  foreach(_f ${_tdirs})
    get_filename_component(_dir ${_f} DIRECTORY)
    get_filename_component(_area ${_dir} NAME)
    set(_take TRUE)
    if(_T_INCLUDE AND NOT _area MATCHES "${_T_INCLUDE}")
      set(_take FALSE)
    endif()
    if(_T_EXCLUDE AND _area MATCHES "${_T_EXCLUDE}")
      set(_take FALSE)
    endif()
    if(_take)
      add_subdirectory(${_dir} ${CMAKE_BINARY_DIR}/tests/${_area})
    endif()
  endforeach()
endmacro()

# Every <dir>/**/*.cmake file declares engine source families with
# fuse_imaging_family(). They are included in the top-level scope. Each named
# directory must exist and declare at least one family.
macro(fuse_include_families)
  foreach(_root ${ARGN})
    if(NOT IS_DIRECTORY ${FUSE_ROOT}/${_root})
      message(FATAL_ERROR "fuse_include_families: no directory ${_root}")
    endif()
    file(GLOB_RECURSE _fams CONFIGURE_DEPENDS ${FUSE_ROOT}/${_root}/*.cmake)
    if(NOT _fams)
      message(FATAL_ERROR "fuse_include_families: ${_root} declares no family (*.cmake)")
    endif()
    list(SORT _fams)
    foreach(_fam ${_fams})
      include(${_fam})
    endforeach()
  endforeach()
endmacro()

# fuse_imaging_family(NAME <name> SOURCES <files...>
#                     [NIGHT_SOURCES <files...>] [HDR_SOURCES <files...>]
#                     [DEPENDS <families...>] [LIBS <targets...>] [NIGHT_ONLY] [HDR_ONLY])
#
# Builds static, position-independent libraries <name>_nf (night build,
# NIGHTFUSE_BUILD=1) and <name>_ef (HDR build, EXPOFUSE_BUILD=1) from the
# same sources. Each engine library takes all families of its build whole,
# so each carries its own copy of the code and its statics. Tests link a
# family variant directly. Source paths are relative to the declaring file.
function(fuse_imaging_family)
  cmake_parse_arguments(F "NIGHT_ONLY;HDR_ONLY" "NAME" "SOURCES;NIGHT_SOURCES;HDR_SOURCES;DEPENDS;LIBS" ${ARGN})
  set(_base ${CMAKE_CURRENT_LIST_DIR})
  set(_variants nf ef)
  if(F_NIGHT_ONLY)
    set(_variants nf)
  elseif(F_HDR_ONLY)
    set(_variants ef)
  endif()
  foreach(_v ${_variants})
    set(_srcs)
    set(_extra ${F_SOURCES})
    if(_v STREQUAL "nf")
      list(APPEND _extra ${F_NIGHT_SOURCES})
    else()
      list(APPEND _extra ${F_HDR_SOURCES})
    endif()
    foreach(_s ${_extra})
      if(IS_ABSOLUTE ${_s})
        list(APPEND _srcs ${_s})
      else()
        list(APPEND _srcs ${_base}/${_s})
      endif()
    endforeach()
    set(_t ${F_NAME}_${_v})
    add_library(${_t} STATIC ${_srcs})
    target_include_directories(${_t} PUBLIC ${FUSE_ROOT})
    if(_v STREQUAL "nf")
      target_compile_definitions(${_t} PUBLIC NIGHTFUSE_BUILD=1)
    else()
      target_compile_definitions(${_t} PUBLIC EXPOFUSE_BUILD=1)
    endif()
    target_link_libraries(${_t} PUBLIC OpenMP::OpenMP_CXX fuse_neon fuse_omp android_host ${F_LIBS})
    # Statics of inline functions and inline variables as plain weak symbols:
    # a process-wide unique symbol would keep an engine library loaded after
    # its last dlclose (each library binds its own copies, see -Bsymbolic).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${_t} PRIVATE -fno-gnu-unique)
    endif()
    # Families a family builds on reach its consumers (tests, tools), but not
    # the engine libraries, which already take every family whole once.
    foreach(_d ${F_DEPENDS})
      target_link_libraries(${_t} INTERFACE "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:FUSE_ENGINE_LIBRARY>>>:${_d}_${_v}>")
    endforeach()
    set_property(GLOBAL APPEND PROPERTY FUSE_FAMILIES_${_v} ${_t})
  endforeach()
endfunction()

# libnightfuse.so and libexpofuse.so: every family of the build, whole.
function(fuse_define_engine_libraries)
  foreach(_v nf ef)
    if(_v STREQUAL "nf")
      set(_lib nightfuse)
    else()
      set(_lib expofuse)
    endif()
    get_property(_fams GLOBAL PROPERTY FUSE_FAMILIES_${_v})
    add_library(${_lib} SHARED ${FUSE_ROOT}/cmake/empty.cpp ${FUSE_ROOT}/platform/omp/keep_runtime.cpp)
    set_property(TARGET ${_lib} PROPERTY FUSE_ENGINE_LIBRARY ON)
    set(_whole)
    foreach(_f ${_fams})
      list(APPEND _whole "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_f}>")
    endforeach()
    target_link_libraries(${_lib} PRIVATE ${_whole})
    target_link_libraries(${_lib} PUBLIC OpenMP::OpenMP_CXX android_host)
    target_link_libraries(${_lib} PRIVATE ${CMAKE_DL_LIBS})
    target_include_directories(${_lib} PUBLIC ${FUSE_ROOT})
    # Bind each library to its own copy of the shared imaging code even when a
    # process (a camera HAL) loads both.
    target_link_options(${_lib} PRIVATE -Wl,-Bsymbolic)
    if(NOT FUSE_TREE STREQUAL "fuzz")
      target_link_options(${_lib} PRIVATE -Wl,--no-undefined)
    endif()
  endforeach()
endfunction()

# fuse_engine_test(NAME <n> SOURCES <files...> FAMILIES <families...>
#                  [LIBS <targets...>] [LABELS <labels...>] [NIGHT_ONLY] [HDR_ONLY])
# One GoogleTest executable per engine build (<n>_nf, <n>_ef), linked with the
# family variants of that build. Not built in fuzz trees.
function(fuse_engine_test)
  cmake_parse_arguments(T "NIGHT_ONLY;HDR_ONLY" "NAME" "SOURCES;FAMILIES;LIBS;LABELS" ${ARGN})
  set(_variants nf ef)
  if(T_NIGHT_ONLY)
    set(_variants nf)
  elseif(T_HDR_ONLY)
    set(_variants ef)
  endif()
  foreach(_v ${_variants})
    set(_libs)
    foreach(_f ${T_FAMILIES})
      list(APPEND _libs ${_f}_${_v})
    endforeach()
    fuse_test(NAME ${T_NAME}_${_v} SOURCES ${T_SOURCES} LIBS ${_libs} ${T_LIBS} LABELS ${T_LABELS})
  endforeach()
endfunction()

# Every test of a directory gets a sandbox of its own: it runs in its own
# working directory (relative dump and output files), with its own temporary
# directory and its own OpenCL driver cache (PoCL keeps compiled kernels in
# the home directory otherwise, and tests running side by side tore each
# other's entries). Tests running in parallel therefore share no file.
# Called at the end of each directory that defines tests; a test that sets
# its own working directory keeps it.
function(fuse_sandbox_tests)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_t ${_tests})
    set(_box ${CMAKE_CURRENT_BINARY_DIR}/sandbox/${_t})
    file(MAKE_DIRECTORY ${_box}/tmp ${_box}/pocl-cache)
    get_test_property(${_t} WORKING_DIRECTORY _wd)
    if(NOT _wd)
      set_tests_properties(${_t} PROPERTIES WORKING_DIRECTORY ${_box})
    endif()
    # ENVIRONMENT_MODIFICATION, so that a test's own ENVIRONMENT stays as set.
    set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "POCL_CACHE_DIR=set:${_box}/pocl-cache" "TMPDIR=set:${_box}/tmp")
  endforeach()
endfunction()

# Schedules fuse_sandbox_tests for the end of the calling directory, once.
function(fuse_sandbox_directory)
  get_property(_done DIRECTORY PROPERTY FUSE_SANDBOX_SCHEDULED)
  if(NOT _done)
    set_property(DIRECTORY PROPERTY FUSE_SANDBOX_SCHEDULED ON)
    cmake_language(DEFER CALL fuse_sandbox_tests)
  endif()
endfunction()

# fuse_test(NAME <n> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# A plain GoogleTest executable. Not built in fuzz trees.
function(fuse_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(FUSE_TREE STREQUAL "fuzz" OR FUSE_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${FUSE_ROOT})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} fuse_gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  fuse_sandbox_directory()
endfunction()

# fuse_fuzz_target(NAME <n> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
# A libFuzzer target, built only in fuzz trees (clang: the fuzz tree, or a tree
# with FUSE_FUZZ), run by ctest for FUSE_FUZZ_SECONDS over a copy of its seed
# corpus.
function(fuse_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT (FUSE_TREE STREQUAL "fuzz" OR FUSE_FUZZ))
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${FUSE_ROOT})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  set(_seed "")
  if(F_CORPUS)
    set(_seed ${F_CORPUS})
  endif()
  add_test(NAME ${F_NAME}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${F_NAME}> -DWORK=${_work}
                   -DSEED=${_seed} -DSECONDS=${FUSE_FUZZ_SECONDS}
                   -P ${FUSE_ROOT}/cmake/run_fuzzer.cmake)
  set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz")
  fuse_sandbox_directory()
endfunction()
