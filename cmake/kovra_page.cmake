# Builds a page kept as ordinary files into one embedded document with cmake/embed_page.cmake.
#   kovra_embed_page(DIR <page folder> SCRIPTS <module>... OUT_CPP <file> OUT_HTML <file>
#                    SYMBOL <name> HEADER <header> [ICON <svg file> ICON_SYMBOL <name>] COMMENT <text>)
# DIR, HEADER and ICON are relative to the source root; SCRIPTS are the page's own modules in
# dependency order. The shared modules of common/page/ are joined first, and the request marker of
# common/request_marker.h and the stop-temperature numbers of common/stop_temp.h are put in.
include_guard(GLOBAL)

function(kovra_embed_page)
  cmake_parse_arguments(P "" "DIR;OUT_CPP;OUT_HTML;SYMBOL;HEADER;ICON;ICON_SYMBOL;COMMENT" "SCRIPTS" ${ARGN})
  # The modules both pages share, in dependency order.
  set(modules dom.js net.js store.js incidents.js)
  list(TRANSFORM modules PREPEND common/page/)
  set(own ${P_SCRIPTS})
  list(TRANSFORM own PREPEND ${P_DIR}/)
  list(APPEND modules ${own})
  set(inputs ${modules} ${P_DIR}/index.html ${P_DIR}/style.css common/request_marker.h common/stop_temp.h)
  if(P_ICON)
    list(APPEND inputs ${P_ICON})
  endif()
  list(TRANSFORM inputs PREPEND ${CMAKE_SOURCE_DIR}/)
  string(REPLACE ";" "|" order "${modules}")
  get_filename_component(html_dir ${P_OUT_HTML} DIRECTORY)
  add_custom_command(
    OUTPUT ${P_OUT_CPP} ${P_OUT_HTML}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${html_dir}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DPAGE_DIR=${P_DIR} "-DSCRIPTS=${order}"
            -DMARKER_HEADER=common/request_marker.h -DLIMITS_HEADER=common/stop_temp.h -DOUT_HTML=${P_OUT_HTML} -DOUT_CPP=${P_OUT_CPP}
            -DSYMBOL=${P_SYMBOL} -DHEADER=${P_HEADER} "-DICON=${P_ICON}" "-DICON_SYMBOL=${P_ICON_SYMBOL}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    COMMENT "${P_COMMENT}"
    VERBATIM)
endfunction()
