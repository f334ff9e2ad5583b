# Cross build with Debian's mips-linux-gnu-g++, for big-endian MIPS routers (o32, MIPS32
# release 2: OpenWrt's mips_24kc and the like). Meant for the static program
# (ZONEWARDEN_STATIC=ON): such a router has no glibc, and Debian has no mips architecture
# whose libraries a dynamic program could take.
#
# With no multiarch GoogleTest for mips, the tests build one from Debian's sources
# (ZONEWARDEN_GTEST_SOURCE). They run under the static qemu-user as a 24Kc, a core
# without a floating-point unit as most routers have: an instruction the core lacks stops
# a test there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_LIBRARY_ARCHITECTURE mips-linux-gnu)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
# GoogleTest's own project enables C as well.
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-mips-static -cpu 24Kf)
