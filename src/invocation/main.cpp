/*
 * Hands the process's arguments, as one span, to RunProgram, which never returns.
 */
#include <cstddef>
#include <span>

#include "invocation/invocation.h"

int main(int argc, char** argv) {
  zonewarden::RunProgram(std::span<char*>{argv, static_cast<std::size_t>(argc)});
}
