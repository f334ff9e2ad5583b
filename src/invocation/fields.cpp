#include "invocation/fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "invocation/invocation.h"
#include "platform/platform.h"

namespace zonewarden {

namespace {

void WriteErrNumber(std::size_t value) {
  std::array<char, 20> digits{};
  // Twenty digits hold any 64-bit value, so the conversion can't run out of room.
  const auto end = std::to_chars(digits.begin(), digits.end(), value).ptr;
  platform::WriteErr({digits.data(), static_cast<std::size_t>(end - digits.data())});
}

}  // namespace

void FillField(std::span<char> field, std::string_view name, std::string_view text,
               const char* program) {
  if (WriteField(field, text)) {
    return;
  }
  platform::WriteErr(name);
  platform::WriteErr(" is too long (at most ");
  WriteErrNumber(field.size() - 1);
  platform::WriteErr(" characters).\n");
  ShowUsage(program);
}

void ScrubArgument(std::span<char*> args, std::size_t index) {
  platform::OverwriteSystemArgument(index);
  const std::span<char> text{args[index], std::char_traits<char>::length(args[index])};
  std::fill(text.begin(), text.end(), 'x');
}

}  // namespace zonewarden
