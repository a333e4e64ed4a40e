# One static library per source folder, with the folders it depends on stated. The build checks that
# the folder's files include project headers only from those folders, so a dependency pointing the
# wrong way fails the build instead of creeping in.
#   kovra_folder_library(<target> DIR <folder> [USES <folder>...] [LINKS <target>...]
#                        [EXCLUDE <file>...] [SOURCES <extra source>...])
#   kovra_include_check(<target> DIR <folder> [USES <folder>...] [EXCLUDE <file>...])
include_guard(GLOBAL)

function(kovra_include_check name)
  cmake_parse_arguments(K "" "DIR" "USES;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${K_DIR})
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.inc ${dir}/*.cu ${dir}/*.cuh)
  string(REPLACE ";" "|" uses "${K_USES}")
  string(REPLACE ";" "|" exclude "${K_EXCLUDE}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.includes)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DDIR=${K_DIR} "-DALLOWED=${uses}"
            "-DEXCLUDE=${exclude}" -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking what ${K_DIR}/ includes"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

function(kovra_folder_library name)
  cmake_parse_arguments(K "" "DIR" "USES;LINKS;EXCLUDE;SOURCES" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${K_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(x IN LISTS K_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${x})
  endforeach()
  add_library(${name} STATIC ${sources} ${K_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_LINKS})
  kovra_include_check(${name} DIR ${K_DIR} USES ${K_USES} EXCLUDE ${K_EXCLUDE})
endfunction()
