# Compiles header_standards.c as each C and C++ standard the header is meant
# for, with the given compilers: once as a careful caller writes it, which must
# give no diagnostic at all (-Werror, whatever KELU_WERROR says: that is what
# this test checks), and once dropping every marked result, which must give a
# result warning on exactly the lines marked "must warn".
#   -DC_COMPILER=... -DCXX_COMPILER=... -DSOURCE=... -DINCLUDE_DIR=... -DWORK=...
set(c_standards c99 c11 c17 c2x)
set(cxx_standards c++11 c++14 c++17 c++20 c++2b)
set(warnings -Wall -Wextra -Wpedantic)

file(STRINGS ${SOURCE} lines)
set(expected "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "/\\* must warn \\*/")
    list(APPEND expected ${number})
  endif()
endforeach()
list(LENGTH expected marked)
if(marked EQUAL 0)
  message(FATAL_ERROR "${SOURCE} marks no line that must warn")
endif()

file(MAKE_DIRECTORY ${WORK})
set(failures "")
foreach(language c c++)
  if(language STREQUAL "c")
    set(compiler ${C_COMPILER})
    set(standards ${c_standards})
  else()
    set(compiler ${CXX_COMPILER})
    set(standards ${cxx_standards})
  endif()
  foreach(standard IN LISTS standards)
    set(compile ${compiler} -x ${language} -std=${standard} ${warnings} -I${INCLUDE_DIR}
      -c ${SOURCE} -o ${WORK}/header_standards.o)

    execute_process(COMMAND ${compile} -Werror
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      string(APPEND failures "\n${standard}: a careful caller gets diagnostics:\n${out}")
    endif()

    # Each result warning names its line; compiled to an object, since GCC
    # reports dropped results of C functions only when it generates code.
    execute_process(COMMAND ${compile} -DKELU_DROP_RESULTS
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX MATCHALL "header_standards\\.c:[0-9]+:[0-9]+: warning: [^\n]*\\[-Wunused-result\\]"
      found "${out}")
    set(warned "")
    foreach(warning IN LISTS found)
      string(REGEX REPLACE "^header_standards\\.c:([0-9]+):.*" "\\1" line "${warning}")
      list(APPEND warned ${line})
    endforeach()
    list(REMOVE_DUPLICATES warned)
    list(SORT warned COMPARE NATURAL)
    if(NOT rc EQUAL 0 OR NOT warned STREQUAL expected)
      string(APPEND failures "\n${standard}: result warnings on lines '${warned}', "
        "expected on '${expected}' (exit ${rc}):\n${out}")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The header in every standard, with ${C_COMPILER} and ${CXX_COMPILER}:${failures}")
endif()
message(STATUS "${C_COMPILER}, ${CXX_COMPILER}: ${c_standards} ${cxx_standards} clean; "
  "${marked} dropped results warned")
