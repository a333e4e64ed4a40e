# Writes a C++ source defining NAME as the NUL-terminated text of the file IN.
file(READ ${IN} text)
string(FIND "${text}" ")kovra_ptx\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp "extern const char ${NAME}[];\nconst char ${NAME}[] = R\"kovra_ptx(${text})kovra_ptx\";\n")
file(RENAME ${OUT}.tmp ${OUT})
