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
  char* const word = args[index];
  const std::size_t length = std::char_traits<char>::length(word);
  if (length == 0) {
    return;
  }
  // exec lays the words out back to back, each behind the NUL of the one before. Those
  // behind this one move down over it, so that the freed bytes gather at the end, where
  // they are NULs; a word that lies elsewhere stays where it is.
  word[0] = '\0';
  char* to = word + 1;
  char* from = word + length + 1;
  std::size_t next = index + 1;
  for (; next < args.size() && args[next] == from; ++next) {
    const std::size_t size = std::char_traits<char>::length(from) + 1;
    args[next] = to;
    to = std::copy(from, from + size, to);
    from += size;
  }
  std::fill(to, from, '\0');
  // Linux shows the whole of the words' area in the process list, and those NULs would
  // count the password's characters. A last byte other than a NUL tells it that the
  // process has written a title of its own there, and it shows that title alone, the text
  // up to the first NUL: the program's name.
  if (next == args.size()) {
    from[-1] = ' ';
  }
}

}  // namespace zonewarden
