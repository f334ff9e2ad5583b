# The static program is linked with musl instead of glibc. glibc's static start-up saves
# the floating-point registers (a MIPS core without an FPU stops there by SIGILL) and a
# static glibc program still carries NSS, which reads host.conf and nsswitch.conf, asks
# nscd and may dlopen modules; musl's program is a tenth of the size and has none of that.
#
# Only the program takes musl: the unit tests need GoogleTest, which does not build
# against musl, so they link the same core sources with glibc, in the same build.
#
# musl comes from Debian's musl-dev:ARCH (headers in /usr/include/TRIPLE, libraries in
# /usr/lib/TRIPLE, TRIPLE being the multiarch name with "gnu" turned into "musl"), or for
# big-endian mips, which Debian has no musl binary for, from scripts/build-musl, which
# installs it in the same places.
#
# The compiler stays the target's g++ and is only pointed at musl for the program:
# - Debian's musl-gcc.specs ignores -static-pie and makes a dynamic program, so no specs
#   file is used; the start files, libc.a and libgcc are named here by their full paths,
#   so that no -lc finds glibc's library in the compiler's own search path.
# - A musl-gcc as CMAKE_CXX_COMPILER would fail CMake's compiler check, which links a
#   dynamic program; with g++ as the compiler the check sees the ordinary glibc set-up.
# - libstdc++'s headers are configured for glibc: os_defines.h tests __GLIBC_PREREQ and
#   c++locale.h names glibc's __locale_t. The program uses only the header-only part of
#   the standard library (no exceptions, no iostreams, no locale), so both are given
#   here: no glibc version is had, and musl's locale_t stands for __locale_t.
# - The program takes nothing of libstdc++ at run time; the link names no libstdc++, so
#   a symbol of it that crept in would fail the link, not go in quietly.

set(ZONEWARDEN_MUSL_ROOT "/usr" CACHE PATH
    "Where musl's include/TRIPLE and lib/TRIPLE directories are")
string(REGEX REPLACE "-gnu" "-musl" musl_triple_default "${CMAKE_LIBRARY_ARCHITECTURE}")
set(ZONEWARDEN_MUSL_TRIPLE "${musl_triple_default}" CACHE STRING
    "musl's name for the target (x86_64-linux-musl, arm-linux-musleabihf, ...)")
set(musl_include "${ZONEWARDEN_MUSL_ROOT}/include/${ZONEWARDEN_MUSL_TRIPLE}")
set(musl_lib "${ZONEWARDEN_MUSL_ROOT}/lib/${ZONEWARDEN_MUSL_TRIPLE}")
if(NOT ZONEWARDEN_MUSL_TRIPLE OR NOT EXISTS "${musl_lib}/libc.a"
   OR NOT EXISTS "${musl_include}/stdio.h")
  message(FATAL_ERROR "No musl for ${CMAKE_SYSTEM_PROCESSOR} in ${musl_lib} and "
                      "${musl_include}: install musl-dev for the target's architecture "
                      "(scripts/install-deps musl-dev:ARCH), for big-endian mips run "
                      "scripts/build-musl (docs/building.md).")
endif()

# The compiler's own C++ headers and its freestanding ones (stddef.h, stdarg.h), each
# after its own -isystem (CMake would merge the repeated flag away); its
# include-fixed and the C library's directories are glibc's and stay out.
set(musl_compile_options -nostdinc)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+/" OR dir MATCHES "/gcc(-cross)?/[^/]+/[0-9]+/include$")
    list(APPEND musl_compile_options "SHELL:-isystem ${dir}")
  endif()
endforeach()
list(APPEND musl_compile_options "SHELL:-isystem ${musl_include}"
     "SHELL:-D__GLIBC_PREREQ(major,minor)=0" -D__locale_t=locale_t)

function(zonewarden_compiler_file name out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
zonewarden_compiler_file(libgcc.a musl_libgcc)

# zonewarden_link_musl(TARGET PIE): build TARGET against musl, static-pie where PIE is
# true (musl's rcrt1.o relocates the program itself), plain static otherwise.
# The 32-bit ARM and MIPS drivers take -static over -pie and know no -static-pie of their
# own that works without glibc's start files, so the link asks the linker itself for
# what -static-pie stands for on x86_64: a PIE with no dynamic loader named, its text
# free of relocations.
function(zonewarden_link_musl target pie)
  if(pie)
    set(start_file rcrt1.o)
    set(begin_file crtbeginS.o)
    set(end_file crtendS.o)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -pie -Wl,--no-dynamic-linker -Wl,-z,text)
  else()
    set(start_file crt1.o)
    set(begin_file crtbeginT.o)
    set(end_file crtend.o)
    target_link_options(${target} PRIVATE -static)
  endif()
  zonewarden_compiler_file(${begin_file} begin)
  zonewarden_compiler_file(${end_file} end)
  target_compile_options(${target} PRIVATE ${musl_compile_options})
  target_link_options(${target} PRIVATE -nostartfiles -nodefaultlibs
                      ${musl_lib}/${start_file} ${musl_lib}/crti.o ${begin})
  # libgcc's division helpers on 32-bit ARM call the C library's raise: the two are one
  # group.
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${musl_lib}/libc.a ${musl_libgcc}
                        -Wl,--end-group ${end} ${musl_lib}/crtn.o)
endfunction()
