# Cross build with Debian's mipsel-linux-gnu-g++, for little-endian MIPS routers (o32,
# MIPS32 release 2: OpenWrt's mipsel_24kc, mipsel_74kc, mipsel_1004kc). Meant for the
# static program (ZONEWARDEN_STATIC=ON): such a router has no glibc.
#
# GoogleTest comes from libgtest-dev:mipsel, found through the multiarch directory
# /usr/lib/mipsel-linux-gnu; the static tests need nothing else of the architecture. The
# program is linked with musl (cmake/Musl.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-mipsel-static -cpu 24Kf)
# The program runs as a 24Kc, without a floating-point unit, as on most routers: linked
# with musl it has no floating-point instruction. The unit tests link glibc, whose
# start-up saves the floating-point registers, so they run as the 24Kf above.
set(ZONEWARDEN_E2E_RUNNER /usr/bin/qemu-mipsel-static -cpu 24Kc CACHE STRING
    "Command prefix that runs the built program in the end-to-end tests (an emulator)")
