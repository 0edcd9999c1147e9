# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# programs run on the build machine through qemu-aarch64 (Debian's qemu-user),
# which ctest puts in front of every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_prefix aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${cross_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${cross_prefix}-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ARM has fused multiply-add instructions and GCC contracts into them by
# default: every value must be rounded where it is stored, so never.
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
# Linked against the system's libraries, as the host build is: a static
# libgomp would bring in dlopen, which a static glibc warns about. Under the
# emulator the ARM libraries of the cross toolchain are found through -L.

find_program(cross_emulator NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator} -L /usr/${cross_prefix})
