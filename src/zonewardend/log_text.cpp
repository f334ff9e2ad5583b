/*
 * Builds the line for one outcome: the reply code, then pairs in a fixed order, with each value
 * escaped as AppendPair adds it. Keys are not escaped, so they must be plain words.
 */
#include "zonewardend/log_text.h"

namespace zonewardend {

namespace {

void AppendPair(std::string& line, std::string_view key, std::string_view value) {
  line += ' ';
  line += key;
  line += '=';
  line += EscapeLogText(value);
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that a byte such as 0xe9 gives the digit indexes 14 and 9 rather than a
    // negative one.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7e && c != '\\') {
      escaped += c;
      continue;
    }
    // A line feed becomes \x0a and a backslash \x5c, so a backslash in the result always starts an
    // escape.
    escaped += "\\x";
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xf];
  }
  return escaped;
}

std::string OutcomeLogLine(const Outcome& outcome) {
  std::string line(ReplyCodeText(outcome.code));
  AppendPair(line, "user", outcome.username);
  if (!outcome.name.empty()) {
    AppendPair(line, "name", outcome.name);
  }
  if (!outcome.address.empty()) {
    AppendPair(line, "address", outcome.address);
  }
  AppendPair(line, "peer", FormatIpAddress(outcome.peer).view());
  AppendPair(line, "port", std::to_string(outcome.port));
  if (!outcome.detail.empty()) {
    AppendPair(line, "detail", outcome.detail);
  }
  return line;
}

}  // namespace zonewardend
