# Cross build with Debian's aarch64-linux-gnu-g++, for Debian arm64: the
# 64-bit Raspberry Pi OS (Pi 3, 4, 5, Zero 2 W) and other boards.
#
# GoogleTest comes from libgtest-dev:arm64, found through the multiarch directory
# /usr/lib/aarch64-linux-gnu. Tests run under the static qemu-user, which takes the
# target's loader and libraries from the multiarch packages (libc6:arm64,
# libstdc++6:arm64); a library preloaded into the program under it reaches the target
# program and no loader of the build machine. Pointing qemu at the cross compiler's own
# tree (-L /usr/aarch64-linux-gnu) would mix that C library with the multiarch one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
