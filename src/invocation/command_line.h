#pragma once

// The command line: the trailing option and the two forms that take their values from
// the arguments alone.

#include <cstddef>
#include <span>
#include <string_view>

#include "invocation/output_mode.h"
#include "record/update_record.h"

namespace zonewarden {

// Looks at the last argument only: "-v", "-q" or "-d" by its first two characters. A
// match lowers count by one so that the option takes no part in the choice of form.
OutputMode ReadTrailingOption(std::span<char* const> args, std::size_t& count);

// The name the usage text shows: the invoked name, or "zonewarden" when there is none.
const char* ProgramName(std::span<char* const> args);

// Address, username, password, domain. The password comes apart from args, which no
// longer hold it.
void FillFullForm(UpdateRecord& record, std::span<char* const> args, std::string_view password,
                  const char* program);

// Username and password (apart from args, as above); the address is the local host's own,
// the domain the service's.
void FillLocalAddressForm(UpdateRecord& record, std::span<char* const> args,
                          std::string_view password, const char* program);

}  // namespace zonewarden
