# The tester's page is kept as ordinary files here (ES modules, with the shared ones of common/page/)
# and joined at build time into one self-contained document compiled into kovra-gpu with the icon.
include(${CMAKE_SOURCE_DIR}/cmake/kovra_page.cmake)
set(KOVRA_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_embedded.cpp)
kovra_embed_page(DIR tester/web/page
  SCRIPTS util.js api.js state.js view.js cores.js catalog.js charts.js sm_grid.js draw_run.js core_map.js
          history.js main.js
  OUT_CPP ${KOVRA_PAGE_CPP} OUT_HTML ${CMAKE_CURRENT_BINARY_DIR}/page.html
  SYMBOL kPageDocument HEADER tester/web/page.h ICON tester/web/page/icon.svg ICON_SYMBOL kIconSvg
  COMMENT "Joining the tester page")
