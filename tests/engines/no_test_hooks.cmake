# Fails when a shipped library exports a test or benchmark hook: switches
# that cancel a shot at a chosen checkpoint, refuse thread starts or observe
# the workers are for the test tree's own objects only.
# Run as: cmake -DNM=<nm> -DLIBS=<lib;lib> -P no_test_hooks.cmake
foreach(_lib ${LIBS})
  execute_process(COMMAND ${NM} -D --defined-only -C ${_lib}
                  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${_lib}")
  endif()
  string(REGEX MATCHALL "[^\n]*(::testing::|ForTesting|SetObserver)[^\n]*" _hooks "${_symbols}")
  if(_hooks)
    string(REPLACE ";" "\n" _hooks "${_hooks}")
    message(FATAL_ERROR "${_lib} exports test hooks:\n${_hooks}")
  endif()
  # The check must see the library's real table.
  if(_symbols STREQUAL "")
    message(FATAL_ERROR "${_lib}: no exported symbol found")
  endif()
endforeach()
