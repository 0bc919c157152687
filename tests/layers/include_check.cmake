# Compiles a source that includes one header, with the include path of a
# layer's build, and checks the outcome:
#   cmake -DCOMPILER=<c++> -DINCLUDES=<dir|dir...> -DHEADER=<name>
#         -DEXPECT=refused|found -DWORK=<folder> -P include_check.cmake
# `refused`: the compiler must stop because it cannot find HEADER (any other
# error fails the check, so that a broken probe cannot pass as a refusal).
# `found`: it must compile.
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/probe.cpp)
file(WRITE ${source} "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags "")
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${source}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(EXPECT STREQUAL "found")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" should compile with ${INCLUDES}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(status EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" compiled with ${INCLUDES}: a wrong-direction include builds")
  endif()
  if(NOT output MATCHES "${header_pattern}: No such file or directory")
    message(FATAL_ERROR "\"${HEADER}\" failed for another reason than not being found:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is `refused` or `found`, not `${EXPECT}`")
endif()
message(STATUS "\"${HEADER}\" ${EXPECT}")
