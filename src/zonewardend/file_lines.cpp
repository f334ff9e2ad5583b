#include "zonewardend/file_lines.h"

#include <array>

namespace zonewardend {

bool NextLine(std::string_view text, std::size_t& offset, FileLine& line) {
  if (offset >= text.size()) {
    return false;
  }
  const std::size_t feed = text.find('\n', offset);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  line.text = text.substr(offset, end - offset);
  line.ending = {};
  if (feed != std::string_view::npos) {
    line.ending = text.substr(feed, 1);
    // A carriage return is taken off just before a line feed; at the end of an unfinished last
    // line it stays in the text, where LineBytesProblem reports it.
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.remove_suffix(1);
      line.ending = text.substr(feed - 1, 2);
    }
  }
  ++line.number;
  offset = feed == std::string_view::npos ? text.size() : feed + 1;
  return true;
}

std::string LineBytesProblem(std::string_view text, bool allow_tab) {
  if (text.size() > kLineLimit) {
    return "the line is longer than " + std::to_string(kLineLimit) + " bytes";
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte above 0x7f would be negative and pass for a control byte
    // without this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 || byte == 0x7f) && !(allow_tab && byte == '\t')) {
      constexpr std::string_view kHex = "0123456789abcdef";
      std::string what = "a control character (\\x";
      what += kHex[byte >> 4];
      what += kHex[byte & 0xf];
      what += ") at column " + std::to_string(i + 1);
      return what;
    }
  }
  return {};
}

// Built by appends: GCC 12 at -O3 takes "\"" + std::string for an overlapping copy
// (-Wrestrict), a false positive.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace zonewardend
