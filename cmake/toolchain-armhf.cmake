# Cross-compiling for the 32-bit ARM device (armhf: ARMv7, hard float) with
# Debian's cross compiler (package g++-arm-linux-gnueabihf). The programs and
# the tests run on this machine under qemu's user-mode emulator (package
# qemu-user), which finds the target's C and C++ runtimes under the cross
# compiler's sysroot; ctest and the test support start every built program
# through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VARNEL_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VARNEL_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VARNEL_ARMHF_TRIPLE}-g++)
set(VARNEL_ARMHF_SYSROOT /usr/${VARNEL_ARMHF_TRIPLE})

# Libraries and headers come from the target's sysroot only; programs run
# during the build (none today) from this machine.
set(CMAKE_FIND_ROOT_PATH ${VARNEL_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VARNEL_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_QEMU_ARM} -L ${VARNEL_ARMHF_SYSROOT})

# The Debian package's architecture, which cpack cannot ask dpkg for here.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)

# GCC notes on every std::vector<double> iterator passed by value that its
# argument passing changed in GCC 7.1; everything here is built by one
# compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
