# Cross build for 64-bit ARM Linux with Debian's aarch64 toolchain, running the
# built programs under qemu's user-mode emulator with the target's own
# libraries (Debian: g++-aarch64-linux-gnu qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KELU_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KELU_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELU_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KELU_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${KELU_CROSS_TRIPLE})
