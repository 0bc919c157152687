# Cross build for 64-bit Windows with MinGW-w64 (the posix threads variant),
# running the built programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELU_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${KELU_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KELU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program CTest runs goes through Wine, in a Wine prefix of its own inside
# the build folder (see KeluWine.cmake for when it is made afresh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
