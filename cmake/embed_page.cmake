# Joins a page kept as ordinary files (index.html, style.css, ES modules) into one self-contained
# document and a C++ source holding it. Run with cmake -P and:
#   PAGE_DIR  folder of index.html, style.css and the scripts
#   SCRIPTS   the module files in dependency order, separated by "|"
#   OUT_HTML  the joined document (also usable as web_dir/index.html while developing)
#   OUT_CPP   C++ source defining `const char* const SYMBOL`, including HEADER
# index.html must hold <link rel="stylesheet" href="style.css"> and <script type="module" src="main.js"></script>;
# both are replaced by inline copies. The modules lose their import lines and export keywords, so they
# share one module scope: their top-level names must be distinct.
file(READ "${PAGE_DIR}/index.html" html)
file(READ "${PAGE_DIR}/style.css" css)
string(REPLACE "|" ";" script_list "${SCRIPTS}")
set(js "")
foreach(name IN LISTS script_list)
  file(READ "${PAGE_DIR}/${name}" part)
  string(REGEX REPLACE "(^|\n)import [^;]*;" "\\1" part "${part}")
  string(REGEX REPLACE "(^|\n)export " "\\1" part "${part}")
  string(APPEND js "// ${name}\n${part}\n")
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
string(FIND "${html}" ")KOVRAPAGE\"" clash)
if(NOT clash LESS 0)
  message(FATAL_ERROR "the page contains the raw-string delimiter")
endif()
file(WRITE "${OUT_HTML}.tmp" "${html}")
file(RENAME "${OUT_HTML}.tmp" "${OUT_HTML}")
file(WRITE "${OUT_CPP}.tmp" "// Generated from ${PAGE_DIR} at build time; edit the files there.\n#include \"${HEADER}\"\n\nconst char* const ${SYMBOL} = R\"KOVRAPAGE(${html})KOVRAPAGE\";\n")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
