#pragma once

// What the update service's fuzz targets share. They run its core alone, which has no OS
// layer to fake.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zonewardend::fuzz {

inline void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// How many lines a file of this text has, as its parser counts them.
inline std::size_t LineCount(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The text of line number (from 1), without its line feed and a carriage return before it.
inline std::string_view LineOf(std::string_view text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t i = 1; i < number; ++i) {
    at = text.find('\n', at);
    Check(at != std::string_view::npos, "no such line");
    ++at;
  }
  std::string_view line = text.substr(at, text.find('\n', at) - at);
  if (line.size() != text.size() - at && line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// Whether name is as the parsers keep names: lower case, without a trailing dot.
inline bool IsCanonical(std::string_view name) {
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      return false;
    }
  }
  return !name.empty() && name.back() != '.';
}

}  // namespace zonewardend::fuzz
