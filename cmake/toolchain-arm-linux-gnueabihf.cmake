# Cross build with Debian's arm-linux-gnueabihf-g++, for Debian armhf: the
# 32-bit Raspberry Pi OS (Pi 2 and later) and other boards.
#
# GoogleTest comes from libgtest-dev:armhf, found through the multiarch directory
# /usr/lib/arm-linux-gnueabihf. Tests run under the static qemu-user, which takes the
# target's loader and libraries from the multiarch packages (libc6:armhf,
# libstdc++6:armhf); a library preloaded into the program under it reaches the target
# program and no loader of the build machine. Pointing qemu at the cross compiler's own
# tree (-L /usr/arm-linux-gnueabihf) would mix that C library with the multiarch one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
