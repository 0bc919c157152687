# kelu_simd_levels(<var>)
#   Sets <var> to the names of the vector levels this build has kernels for,
#   weakest first, from the rows of platform/include/platform/simd_level.hpp as the compiler
#   sees them for the target (the rows of other architectures are left out
#   by the preprocessor). The names are compiled into an object file and read
#   back from it, which works in cross builds too.
function(kelu_simd_levels var)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(probe_dir ${CMAKE_BINARY_DIR}/simd_levels)
  try_compile(compiled ${probe_dir}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/simd_level_names.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/platform/include"
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    OUTPUT_VARIABLE log
    COPY_FILE ${probe_dir}/simd_level_names.bin)
  if(NOT compiled)
    message(FATAL_ERROR "Could not compile the level names:\n${log}")
  endif()
  file(STRINGS ${probe_dir}/simd_level_names.bin spelled
    REGEX "KELU_SIMD_LEVELS:[a-z0-9_,]*:KELU_SIMD_LEVELS")
  string(REGEX REPLACE ".*KELU_SIMD_LEVELS:([a-z0-9_,]*),:KELU_SIMD_LEVELS.*" "\\1" levels
    "${spelled}")
  string(REPLACE "," ";" levels "${levels}")
  if(NOT "plain" IN_LIST levels)
    message(FATAL_ERROR "No level names found in the compiled level table")
  endif()
  message(STATUS "Vector levels of this build: ${levels}")
  set(${var} ${levels} PARENT_SCOPE)
endfunction()
