# Cross build with Debian's mips-linux-gnu-g++, for big-endian MIPS routers (o32, MIPS32
# release 2: OpenWrt's mips_24kc and the like). Meant for the static program
# (ZONEWARDEN_STATIC=ON): such a router has no glibc, and Debian has no mips architecture
# whose libraries a dynamic program could take.
#
# With no multiarch GoogleTest for mips, the tests build one from Debian's sources
# (ZONEWARDEN_GTEST_SOURCE). Debian has no musl for mips either: scripts/build-musl
# builds Debian's musl source package with mips-linux-gnu-gcc and installs it where
# cmake/Musl.cmake looks (/usr/include/mips-linux-musl, /usr/lib/mips-linux-musl).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_LIBRARY_ARCHITECTURE mips-linux-gnu)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
# GoogleTest's own project enables C as well.
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-mips-static -cpu 24Kf)
# The program runs as a 24Kc, without a floating-point unit, as on most routers: linked
# with musl it has no floating-point instruction. The unit tests link glibc, whose
# start-up saves the floating-point registers, so they run as the 24Kf above.
set(ZONEWARDEN_E2E_RUNNER /usr/bin/qemu-mips-static -cpu 24Kc CACHE STRING
    "Command prefix that runs the built program in the end-to-end tests (an emulator)")
