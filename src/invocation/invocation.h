#pragma once

// The program's entry and the steps it takes, in the order it takes them: find the
// service, make the record, read the trailing option, fill the record by one of three
// argument forms, then hand over to the exchange.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "update_client/update_record.h"

namespace zonewarden {

// How much the run prints and whether it waits for the routes; set once by the option.
enum class OutputMode { Normal, Verbose, Quiet, NoDelay };

// The whole run. args are the process's arguments, the program's name first.
[[noreturn]] void RunProgram(std::span<char*> args);

// Looks at the last argument only: "-v", "-q" or "-d" by its first two characters. A
// match lowers count by one so that the option takes no part in the choice of form.
OutputMode ReadTrailingOption(std::span<char* const> args, std::size_t& count);

// The name the usage text shows: the invoked name, or "zonewarden" when there is none.
const char* ProgramName(std::span<char* const> args);

// Address, username, password, domain.
void FillFullForm(UpdateRecord& record, std::span<char*> args, const char* program);

// Username and password; the address is the local host's own, the domain the service's.
void FillLocalAddressForm(UpdateRecord& record, std::span<char*> args, const char* program);

// Address alone; username, password and domain from the settings file's first line.
void ReadSettingsFile(UpdateRecord& record, const char* address, const char* program);

// Writes the usage text to standard output and ends the process with status -1.
[[noreturn]] void ShowUsage(const char* program);

// Writes text into field, or refuses a text too long for it: a line on the error stream
// naming the field and its limit, then the usage text.
void FillField(std::span<char> field, std::string_view name, std::string_view text,
               const char* program);

// Overwrites an argument in place so the process list stops showing it.
void ScrubArgument(char* argument);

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
