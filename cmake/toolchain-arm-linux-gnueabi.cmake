# Cross build with Debian's arm-linux-gnueabi-g++, for Debian armel: ARMv5TE with the
# soft-float EABI, which every later 32-bit ARM core runs too, the ARMv6 of the Raspberry
# Pi 1, Zero and Zero W among them. Meant for the static program (ZONEWARDEN_STATIC=ON),
# which runs there whatever system and C library the board has: the armhf build is for
# ARMv7.
#
# GoogleTest comes from libgtest-dev:armel, found through the multiarch directory
# /usr/lib/arm-linux-gnueabi; the static tests need nothing else of the architecture.
# They run under the static qemu-user as an ARM926, an ARMv5TE core without a
# floating-point unit: an instruction of a later core stops a test there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static -cpu arm926)
