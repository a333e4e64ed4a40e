# Runs cmake/check_includes.cmake on the small tree in fixture/ and checks which folders it lets
# through and which includes it names. Run with cmake -P and CHECK (the script), FIXTURE (the tree's
# root) and WORK (a scratch directory for the stamps).
cmake_minimum_required(VERSION 3.20)

set(failures "")
# case name | folder | allowed folders | excluded files | passes | includes the error must name
function(check_case name dir allowed exclude passes)
  set(stamp "${WORK}/${name}.stamp")
  file(REMOVE "${stamp}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DDIR=${dir} -DALLOWED=${allowed} -DEXCLUDE=${exclude}
            -DSTAMP=${stamp} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problems "")
  if(passes AND NOT rc EQUAL 0)
    string(APPEND problems " refused:${err}")
  elseif(NOT passes AND rc EQUAL 0)
    string(APPEND problems " let through")
  endif()
  if(passes AND NOT EXISTS "${stamp}")
    string(APPEND problems " no stamp")
  elseif(NOT passes AND EXISTS "${stamp}")
    string(APPEND problems " stamp written")
  endif()
  # The message is wrapped by cmake; join it before looking for the named includes.
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  foreach(expected IN LISTS ARGN)
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND problems " does not name '${expected}'")
    endif()
  endforeach()
  foreach(innocent "tester/core.h\"" "common/base.h\"" "\"relative.h\"")
    string(FIND "${flat}" "${innocent}" at)
    if(NOT at EQUAL -1)
      string(APPEND problems " names the allowed include ${innocent}")
    endif()
  endforeach()
  if(problems)
    set(failures "${failures}\n  ${name}:${problems}" PARENT_SCOPE)
  endif()
endfunction()

check_case(shared_folder_uses_nothing common "" "" TRUE)
check_case(web_uses_core tester/web "common|tester" "" TRUE)
check_case(core_includes_web tester "common" "" FALSE
           "tester/wrong.h: #include \"tester/web/page.h\"")
check_case(core_with_the_wrong_file_left_to_another_target tester "common" "wrong.h" TRUE)
check_case(tests_reach_web_by_relative_path_and_angle tester/tests "common|tester" "" FALSE
           "tester/tests/relative.h: #include \"../web/page.h\""
           "tester/tests/angle.h: #include \"tester/web/page.h\"")
check_case(tests_allowed_web tester/tests "common|tester|tester/web" "" TRUE)

if(failures)
  message(FATAL_ERROR "include check:${failures}")
endif()
message(STATUS "include check: all cases as expected")
