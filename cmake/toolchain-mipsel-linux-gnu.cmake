# Cross build with Debian's mipsel-linux-gnu-g++, for little-endian MIPS routers (o32,
# MIPS32 release 2: OpenWrt's mipsel_24kc, mipsel_74kc, mipsel_1004kc). Meant for the
# static program (ZONEWARDEN_STATIC=ON): such a router has no glibc.
#
# GoogleTest comes from libgtest-dev:mipsel, found through the multiarch directory
# /usr/lib/mipsel-linux-gnu; the static tests need nothing else of the architecture. They
# run under the static qemu-user as a 24Kc, a core without a floating-point unit as most
# routers have: an instruction the core lacks stops a test there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-mipsel-static -cpu 24Kf)
