# Builds cpp_api_plain.cpp with Clang and libc++ against kelu_text and runs
# it; says "skipped: " with the reason where libc++ is not installed.
#   -DCXX=clang++ -DSOURCE=... -DINCLUDE_DIR=... -DLIBRARY=libkelu_text.so -DPROGRAM=...
execute_process(COMMAND ${CXX} -std=c++20 -stdlib=libc++ -x c++ -fsyntax-only -
  INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/cpp_api_libcxx_probe.cpp
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message("skipped: ${CXX} finds no libc++ (Debian: libc++-14-dev libc++abi-14-dev)")
  return()
endif()
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
execute_process(COMMAND ${CXX} -std=c++20 -stdlib=libc++ -Wall -Wextra -Wpedantic -Werror
    -I${INCLUDE_DIR} ${SOURCE} ${LIBRARY} -Wl,-rpath,${library_dir} -o ${PROGRAM}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program did not build with libc++")
endif()
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program built with libc++ failed")
endif()
