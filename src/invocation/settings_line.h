#pragma once

// The settings file's first line, read as text and split into its three words.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zonewarden {

// The bytes of the settings file that its first line may take: 499 characters, and one
// more where a carriage return and a line feed read as one.
inline constexpr std::size_t kSettingsLineLimit = 499;
inline constexpr std::size_t kSettingsReadLimit = kSettingsLineLimit + 1;

// The first line as a text-mode read gives it, from the file's first bytes (all of them
// when the file is shorter than kSettingsReadLimit): a carriage return before the line
// feed reads as the line feed, and a 0x1A that ends the file is not read.
std::string_view FirstSettingsLine(std::span<const char> file_start);

// Username, password and domain: the line's first three words, or nothing when it has
// fewer. Scanning stops at a NUL.
std::optional<std::array<std::string_view, 3>> ScanSettingsLine(std::string_view line);

}  // namespace zonewarden
