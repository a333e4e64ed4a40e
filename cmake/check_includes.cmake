# Fails when a file of a folder includes a project header from a folder it may not depend on.
# Run with cmake -P and:
#   ROOT     the source root
#   DIR      the folder, relative to ROOT
#   ALLOWED  the folders its files may include from, separated by "|" (DIR itself always)
#   EXCLUDE  file names in DIR that belong to another target, separated by "|"
#   STAMP    file written when every include is allowed
# Includes are read both as "folder/file.h" from the root and relative to the including file, so
# "../web/x.h" is judged by the folder it reaches.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" exclude "${EXCLUDE}")
list(APPEND allowed "${DIR}")
file(GLOB sources ${ROOT}/${DIR}/*.cpp ${ROOT}/${DIR}/*.h ${ROOT}/${DIR}/*.inc ${ROOT}/${DIR}/*.cu
     ${ROOT}/${DIR}/*.cuh)
set(project_tops common tester agent bench test)
set(bad "")
foreach(src IN LISTS sources)
  get_filename_component(name "${src}" NAME)
  if(name IN_LIST exclude)
    continue()
  endif()
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" inc "${line}")
    if(EXISTS "${ROOT}/${DIR}/${inc}")
      # Found next to the including file first: judge the folder it names.
      get_filename_component(target "${ROOT}/${DIR}/${inc}" ABSOLUTE)
      file(RELATIVE_PATH rel "${ROOT}" "${target}")
    else()
      set(rel "${inc}")
    endif()
    get_filename_component(inc_dir "${rel}" DIRECTORY)
    string(REGEX MATCH "^[^/]+" top "${rel}")
    if(inc_dir STREQUAL "" OR NOT top IN_LIST project_tops OR inc_dir IN_LIST allowed)
      continue()
    endif()
    string(APPEND bad "\n  ${DIR}/${name}: #include \"${inc}\"")
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" ", " allowed_text "${allowed}")
  message(FATAL_ERROR "${DIR}/ may include project headers only from ${allowed_text}:${bad}")
endif()
file(WRITE "${STAMP}" "")
