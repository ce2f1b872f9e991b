# Every macro that QvQuantix.h defines begins with QVQUANTIX: the header
# leaks nothing into its host. Compares the predefined macros of a C
# translation unit with and without the header (the standard headers it
# includes are part of both). Run with -DCC=<C compiler> -DINCLUDE=<dir>
# -DWORK=<scratch dir>.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/base.c "#include <stddef.h>\n#include <stdint.h>\n")
file(WRITE ${WORK}/with.c "#include <stddef.h>\n#include <stdint.h>\n#include \"QvQuantix.h\"\n")
foreach(unit base with)
  execute_process(COMMAND ${CC} -std=c99 -dM -E -I${INCLUDE} ${WORK}/${unit}.c
    OUTPUT_VARIABLE ${unit}_out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "preprocessing ${unit}.c failed")
  endif()
  string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" ${unit}_names "${${unit}_out}")
endforeach()
set(leaked)
foreach(define IN LISTS with_names)
  list(FIND base_names "${define}" index)
  if(index EQUAL -1)
    string(REPLACE "#define " "" name "${define}")
    if(NOT name MATCHES "^QVQUANTIX")
      list(APPEND leaked ${name})
    endif()
  endif()
endforeach()
if(leaked)
  message(FATAL_ERROR "QvQuantix.h defines macros outside its prefix: ${leaked}")
endif()
