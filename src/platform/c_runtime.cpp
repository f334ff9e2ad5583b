// The part of the OS layer that the C runtime gives alike on every system: the console
// streams and the process exit.

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace zonewarden::platform {

void EndProcess(int status) { std::exit(status); }

// A console that can't be written to has nowhere to report it; the run goes on.
void WriteOut(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
}

void FlushOut() { static_cast<void>(std::fflush(stdout)); }

void WriteErr(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

}  // namespace zonewarden::platform
