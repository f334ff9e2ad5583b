#pragma once

// Where one word lies in a command line written the Windows way, so that the Windows
// layer can take it out of the system's own copy of the line. The C runtime splits that
// line into argv by these rules; the words are found in the raw line, quotes and
// backslashes included. Free of OS headers, so that every system's unit tests run it.
//
// The program's name runs to its closing quote when it starts with one, else to the first
// blank; it knows no escapes. Every later word ends at a blank outside quotes; a quote
// opens or closes quoting, except a quote behind an odd run of backslashes, and a doubled
// quote inside quotes, which are the quote character itself.

#include <cstddef>
#include <optional>
#include <span>

namespace zonewarden::platform {

struct WordExtent {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the word's last character
};

namespace command_line_detail {

template <typename Char>
bool IsBlank(Char c) {
  return c == Char{' '} || c == Char{'\t'};
}

template <typename Char>
std::size_t SkipBlanks(std::span<const Char> line, std::size_t at) {
  while (at < line.size() && IsBlank(line[at])) {
    ++at;
  }
  return at;
}

template <typename Char>
std::size_t EndOfProgramName(std::span<const Char> line) {
  std::size_t at = 0;
  if (at < line.size() && line[at] == Char{'"'}) {
    ++at;
    while (at < line.size() && line[at] != Char{'"'}) {
      ++at;
    }
    return at < line.size() ? at + 1 : at;
  }
  while (at < line.size() && !IsBlank(line[at])) {
    ++at;
  }
  return at;
}

template <typename Char>
std::size_t EndOfWord(std::span<const Char> line, std::size_t at) {
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    if (line[at] == Char{'\\'}) {
      std::size_t run = 0;
      while (at < line.size() && line[at] == Char{'\\'}) {
        ++run;
        ++at;
      }
      if (run % 2 == 1 && at < line.size() && line[at] == Char{'"'}) {
        ++at;  // an escaped quote: a character of the word
      }
      continue;
    }
    if (line[at] == Char{'"'}) {
      if (quoted && at + 1 < line.size() && line[at + 1] == Char{'"'}) {
        at += 2;  // a doubled quote inside quotes: the quote itself, quoting goes on
        continue;
      }
      quoted = !quoted;
    }
    ++at;
  }
  return at;
}

}  // namespace command_line_detail

// The raw extent of word index (0: the program's name), or nothing when the line has
// fewer words.
template <typename Char>
std::optional<WordExtent> FindCommandLineWord(std::span<const Char> line, std::size_t index) {
  using namespace command_line_detail;
  WordExtent word{0, EndOfProgramName(line)};
  for (std::size_t found = 0; found < index; ++found) {
    word.begin = SkipBlanks(line, word.end);
    if (word.begin == line.size()) {
      return std::nullopt;
    }
    word.end = EndOfWord(line, word.begin);
  }
  return word;
}

// Takes word index out of the line, its quotes and backslashes too: the rest of the line
// moves down over it and the characters this frees at the end become NULs, so that the
// line shows neither the word nor how long it was. The line's length without the word; a
// missing word leaves the line as it is.
template <typename Char>
std::size_t RemoveCommandLineWord(std::span<Char> line, std::size_t index) {
  const auto word = FindCommandLineWord(std::span<const Char>{line}, index);
  if (!word) {
    return line.size();
  }
  std::size_t to = word->begin;
  for (std::size_t from = word->end; from < line.size(); ++from) {
    line[to++] = line[from];
  }
  for (std::size_t at = to; at < line.size(); ++at) {
    line[at] = Char{};
  }
  return to;
}

}  // namespace zonewarden::platform
