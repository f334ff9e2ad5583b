# Hardening that depends on the compiler and the target. Every flag is tried at configure
# time with warnings as errors (a compiler that merely warns about a flag for a target it
# can't honour has not applied it) and used only where it is taken. Each flag may name
# the property of the binary that shows it; the names collect in
# ZONEWARDEN_HARDENING_CHECKS, and the hardening test checks exactly those, so it checks
# on every target what that target was built with.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(ZONEWARDEN_HARDENING_CHECKS "")

function(zonewarden_result_name flag out)
  string(MAKE_C_IDENTIFIER "ZONEWARDEN_HAS${flag}" name)
  string(TOUPPER "${name}" name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# zonewarden_harden(COMPILE|LINK FLAG [SHOWS CHECK...]): compile or link everything with
# FLAG if the compiler or the linker takes it for this target; a linker that ignores an
# option says so only in a warning, which the check makes fatal.
function(zonewarden_harden kind flag)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SHOWS")
  zonewarden_result_name("${flag}" result)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  if(kind STREQUAL "COMPILE")
    check_cxx_compiler_flag("${flag}" ${result})
  else()
    set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,--fatal-warnings)
    check_linker_flag(CXX "${flag}" ${result})
  endif()
  if(NOT ${result})
    return()
  endif()
  if(kind STREQUAL "COMPILE")
    add_compile_options("${flag}")
  else()
    add_link_options("${flag}")
  endif()
  list(APPEND ZONEWARDEN_HARDENING_CHECKS ${arg_SHOWS})
  set(ZONEWARDEN_HARDENING_CHECKS "${ZONEWARDEN_HARDENING_CHECKS}" PARENT_SCOPE)
endfunction()

# zonewarden_harden_compile(FLAG [SHOWS CHECK...]) and zonewarden_harden_link(...): the two
# kinds by name.
macro(zonewarden_harden_compile)
  zonewarden_harden(COMPILE ${ARGV})
endmacro()
macro(zonewarden_harden_link)
  zonewarden_harden(LINK ${ARGV})
endmacro()
