#pragma once

// What the settings file and the users file share: both are read line by line, and a bad
// one is refused with the line and what is wrong with it.

#include <cstddef>
#include <string>
#include <string_view>

namespace zonewardend {

// The longest line either file takes, its line feed not counted.
inline constexpr std::size_t kLineLimit = 1024;

// Why a file was refused. line counts from 1; 0 means the file as a whole (such as a
// settings file without a domain). The caller prints "FILE:LINE: what" (or "FILE: what").
struct LineError {
  std::size_t line = 0;
  std::string what;
};

// One line of a file: its text without the line feed and without a carriage return
// before it (a file written on Windows reads the same), its number, and the ending taken
// off, for an edit that keeps it.
struct FileLine {
  std::string_view text;
  std::size_t number = 0;
  std::string_view ending;  // "\n", "\r\n" or empty for a last line without a line feed
};

// The line starting at offset of text; offset moves past it. false at the end of text.
bool NextLine(std::string_view text, std::size_t& offset, FileLine& line);

// What is wrong with a line's bytes, or empty: longer than kLineLimit, or a control byte
// (0x00-0x1f, 0x7f; a tab only where allow_tab says so). Bytes above 0x7f are left to
// the checks of each word.
std::string LineBytesProblem(std::string_view text, bool allow_tab);

// text in double quotes, as the files' messages show a word of a line.
std::string Quoted(std::string_view text);

}  // namespace zonewardend
