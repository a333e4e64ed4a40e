# The tester's page is kept as ordinary files here and joined at build time into one self-contained
# document (styles and scripts inline) that is compiled into kovra-gpu together with the icon.
# Scripts share one scope in the page; they are joined in this order.
set(KOVRA_PAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KOVRA_PAGE_SCRIPTS util.js api.js view.js cores.js catalog.js charts.js sm_grid.js draw_run.js
    core_map.js history.js main.js)
set(KOVRA_PAGE_INPUTS ${KOVRA_PAGE_DIR}/index.html ${KOVRA_PAGE_DIR}/style.css ${KOVRA_PAGE_DIR}/icon.svg
    ${KOVRA_PAGE_DIR}/embed_page.cmake)
foreach(s ${KOVRA_PAGE_SCRIPTS})
  list(APPEND KOVRA_PAGE_INPUTS ${KOVRA_PAGE_DIR}/${s})
endforeach()
string(REPLACE ";" "," KOVRA_PAGE_SCRIPT_LIST "${KOVRA_PAGE_SCRIPTS}")
set(KOVRA_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_embedded.cpp)
set(KOVRA_PAGE_HTML ${CMAKE_CURRENT_BINARY_DIR}/page.html)
add_custom_command(OUTPUT ${KOVRA_PAGE_CPP} ${KOVRA_PAGE_HTML}
  COMMAND ${CMAKE_COMMAND} -DDIR=${KOVRA_PAGE_DIR} -DSCRIPTS=${KOVRA_PAGE_SCRIPT_LIST}
          -DOUT=${KOVRA_PAGE_CPP} -DHTML=${KOVRA_PAGE_HTML} -P ${KOVRA_PAGE_DIR}/embed_page.cmake
  DEPENDS ${KOVRA_PAGE_INPUTS}
  COMMENT "Joining the tester page"
  VERBATIM)
