# The compilers the project is built and tested with. The build uses GNU
# command-line options and attributes throughout, so anything else is stopped
# here, at configure time, rather than somewhere in the middle of the build.
if(MSVC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  message(FATAL_ERROR
    "kelu_codec is built with GCC or Clang (on Windows: MinGW-w64 GCC); "
    "the C++ compiler here is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, which is not supported.")
endif()

# KELU_WERROR makes warnings errors. The project's presets (and so CI) turn it
# on; a build of the library inside another project leaves it off, so that a
# newer compiler's new warnings do not stop someone else's build.

# The project's warnings, for its own targets only (never for third-party code).
function(kelu_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(KELU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
