#pragma once

// The service's own lines on its error stream (the journal, under systemd). A line that
// can't be written has nowhere else to go, so its failure is dropped here, once.

#include <cstdio>

namespace zonewardend {

template <typename... Args>
void Say(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    static_cast<void>(std::fputs(format, stderr));
  } else {
    static_cast<void>(std::fprintf(stderr, format, args...));
  }
}

}  // namespace zonewardend
