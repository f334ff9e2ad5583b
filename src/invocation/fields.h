#pragma once

// Filling the record's fields from outside values, which every argument form shares: a
// value too long for its field is refused, never cut.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "record/update_record.h"

namespace zonewarden {

// Writes text into field, or refuses a text too long for it: a line on the error stream
// naming the field and its limit, then the usage text.
void FillField(std::span<char> field, std::string_view name, std::string_view text,
               const char* program);

// Writes a text whose room is known when the program is built: only the first
// Storage - 1 bytes are looked at, and those fit the field, so the write can't be refused.
template <std::size_t Room, std::size_t Storage>
void FillFittingField(std::array<char, Room>& field, const std::array<char, Storage>& text) {
  static_assert(Storage <= Room, "the text and its NUL fit the field");
  static_cast<void>(
      WriteField(field, TextBeforeNul(std::span{text}.template first<Storage - 1>())));
}

template <std::size_t Room, std::size_t Storage>
void FillFittingField(std::array<char, Room>& field, const char (&text)[Storage]) {
  FillFittingField(field, std::to_array(text));
}

// Empties argument index, in argv and in the system's own copy of the command line, so
// that the process list shows neither the argument nor how long it was. The later
// arguments may move; args is kept pointing at them.
void ScrubArgument(std::span<char*> args, std::size_t index);

}  // namespace zonewarden
