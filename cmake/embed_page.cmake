# Joins a page kept as ordinary files (index.html, style.css, ES modules) into one self-contained
# document and a C++ source holding it; both programs' pages are built with it. Run with cmake -P and:
#   ROOT           the source root
#   PAGE_DIR       folder of index.html and style.css, relative to ROOT
#   SCRIPTS        the modules in dependency order, relative to ROOT, separated by "|"; each lies in
#                  PAGE_DIR or in common/page (the modules both pages share)
#   MARKER_HEADER  header holding kRequestMarker, relative to ROOT; its text replaces @@REQUEST_MARKER@@
#   LIMITS_HEADER  header holding the stop-temperature numbers; each replaces @@<its name>@@
#   OUT_HTML       the joined document (also usable as a web_dir/index.html while developing)
#   OUT_CPP        C++ source defining `const char* const SYMBOL`, including HEADER
#   ICON, ICON_SYMBOL  optional: an SVG file relative to ROOT, defined in OUT_CPP as ICON_SYMBOL
# index.html must hold <link rel="stylesheet" href="style.css"> and <script type="module" src="main.js"></script>;
# both are replaced by inline copies. The modules lose their import lines and export keywords, so they
# share one module scope: their top-level names must be distinct, and imports cannot rename.
cmake_minimum_required(VERSION 3.20)
set(shared_dir "common/page")
file(READ "${ROOT}/${PAGE_DIR}/index.html" html)
file(READ "${ROOT}/${PAGE_DIR}/style.css" css)

file(READ "${ROOT}/${MARKER_HEADER}" marker_header)
if(NOT marker_header MATCHES "kRequestMarker = \"([^\"]+)\"")
  message(FATAL_ERROR "${MARKER_HEADER} holds no kRequestMarker text")
endif()
set(marker "${CMAKE_MATCH_1}")

string(REPLACE "|" ";" script_list "${SCRIPTS}")
set(joined_paths "")
foreach(name IN LISTS script_list)
  get_filename_component(dir "${name}" DIRECTORY)
  if(NOT dir STREQUAL PAGE_DIR AND NOT dir STREQUAL shared_dir)
    message(FATAL_ERROR "${name}: a page joins only its own modules and those of ${shared_dir}")
  endif()
  list(APPEND joined_paths "${ROOT}/${name}")
endforeach()

set(js "")
foreach(name IN LISTS script_list)
  file(READ "${ROOT}/${name}" part)
  get_filename_component(dir "${name}" DIRECTORY)
  # Every import names modules of this join by name only, and the shared modules import only each other.
  # (matched without the ";", which would split the list)
  string(REGEX MATCHALL "(^|\n)import [^;]*" imports "${part}")
  foreach(line IN LISTS imports)
    if(line MATCHES " as " OR NOT line MATCHES "import {[^}]*} from '([^']+)'$")
      message(FATAL_ERROR "${name}: imports must name what they take, unrenamed: ${line}")
    endif()
    set(from "${CMAKE_MATCH_1}")
    get_filename_component(target "${ROOT}/${dir}/${from}" ABSOLUTE)
    if(NOT target IN_LIST joined_paths)
      message(FATAL_ERROR "${name}: imports ${from}, which this page does not join")
    endif()
    if(dir STREQUAL shared_dir AND NOT target MATCHES "/${shared_dir}/[^/]+$")
      message(FATAL_ERROR "${name}: a shared module cannot use a page's module (${from})")
    endif()
  endforeach()
  if(part MATCHES "(^|\n)export (default|{|\\*)")
    message(FATAL_ERROR "${name}: only declarations can be exported")
  endif()
  string(REGEX REPLACE "(^|\n)import [^;]*;" "\\1" part "${part}")
  string(REGEX REPLACE "(^|\n)export " "\\1" part "${part}")
  string(APPEND js "// ${name}\n${part}\n")
endforeach()
string(REPLACE "@@REQUEST_MARKER@@" "${marker}" js "${js}")

# The stop-temperature numbers the programs use, so a page field cannot drift from them.
file(READ "${ROOT}/${LIMITS_HEADER}" limits_header)
foreach(name kStopTempDefault kStopTempLowest kStopTempHighest)
  if(NOT limits_header MATCHES "${name} = ([0-9]+);")
    message(FATAL_ERROR "${LIMITS_HEADER} holds no ${name} number")
  endif()
  string(REPLACE "@@${name}@@" "${CMAKE_MATCH_1}" js "${js}")
  string(REPLACE "@@${name}@@" "${CMAKE_MATCH_1}" html "${html}")
endforeach()
foreach(part html js)
  if("${${part}}" MATCHES "@@[A-Za-z_]+@@")
    message(FATAL_ERROR "${PAGE_DIR}: ${CMAKE_MATCH_0} in the ${part} text has no value to put in")
  endif()
endforeach()

# A closing tag inside the inline text would end its element early (HTML ignores letter case there).
foreach(part css js)
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" closing_script)
  string(FIND "${lower}" "</style" closing_style)
  if(NOT closing_script EQUAL -1 OR NOT closing_style EQUAL -1)
    message(FATAL_ERROR "${PAGE_DIR}: the inline ${part} text would close its element early")
  endif()
endforeach()

set(css_tag "<link rel=\"stylesheet\" href=\"style.css\">")
set(js_tag "<script type=\"module\" src=\"main.js\"></script>")
string(FIND "${html}" "${css_tag}" css_at)
string(FIND "${html}" "${js_tag}" js_at)
if(css_at LESS 0 OR js_at LESS 0)
  message(FATAL_ERROR "${PAGE_DIR}/index.html lacks the style or script tag to replace")
endif()
string(REPLACE "${css_tag}" "<style>\n${css}</style>" html "${html}")
string(REPLACE "${js_tag}" "<script type=\"module\">\n${js}</script>" html "${html}")

set(icon "")
if(ICON)
  file(READ "${ROOT}/${ICON}" icon)
endif()
foreach(part html icon)
  string(FIND "${${part}}" ")KOVRAPAGE\"" clash)
  if(NOT clash LESS 0)
    message(FATAL_ERROR "${PAGE_DIR}: the ${part} text contains the raw-string delimiter")
  endif()
endforeach()

file(WRITE "${OUT_HTML}.tmp" "${html}")
file(RENAME "${OUT_HTML}.tmp" "${OUT_HTML}")
set(cpp "// Generated from ${PAGE_DIR} at build time; edit the files there.\n#include \"${HEADER}\"\n\n")
string(APPEND cpp "const char* const ${SYMBOL} = R\"KOVRAPAGE(${html})KOVRAPAGE\";\n")
if(ICON)
  string(APPEND cpp "const char* const ${ICON_SYMBOL} = R\"KOVRAPAGE(${icon})KOVRAPAGE\";\n")
endif()
file(WRITE "${OUT_CPP}.tmp" "${cpp}")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
