# Cross-compiling for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the
# tests run under qemu-user (scripts/check-aarch64.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and packages for the target only (never the build machine's);
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(NLSTACK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NLSTACK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NLSTACK_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
