#include <algorithm>
#include <array>

#include "build_config.h"
#include "invocation/fields.h"
#include "invocation/invocation.h"
#include "invocation/settings_line.h"
#include "platform/platform.h"

namespace zonewarden {

namespace {

constexpr char kEndOfText = '\x1a';

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void RejectSettingsFile(const char* program) {
  platform::WriteErr("File ");
  platform::WriteErr(kSettingsFilePath);
  platform::WriteErr(" invalid.  Should be [username] [password] [domain].\n");
  ShowUsage(program);
}

}  // namespace

std::string_view FirstSettingsLine(std::span<const char> file_start) {
  // The same rules on every system, whether or not its C library reads text this way.
  // The index stays below kSettingsLineLimit, so last_byte means the file's last byte:
  // a longer file fills all kSettingsReadLimit bytes of file_start.
  std::size_t length = 0;
  while (length < kSettingsLineLimit && length < file_start.size()) {
    const char c = file_start[length];
    const bool last_byte = length + 1 == file_start.size();
    if (c == '\r' && !last_byte && file_start[length + 1] == '\n') {
      break;  // CR LF reads as one line feed: the end of the line
    }
    if (c == kEndOfText && last_byte) {
      break;  // the end-of-text mark that closes the file is not read
    }
    ++length;
    if (c == '\n') {
      break;
    }
  }
  return {file_start.data(), length};
}

std::optional<std::array<std::string_view, 3>> ScanSettingsLine(std::string_view line) {
  line = TextBeforeNul(line);
  std::array<std::string_view, 3> words;
  auto at = line.begin();
  for (auto& word : words) {
    at = std::find_if_not(at, line.end(), IsWhiteSpace);
    if (at == line.end()) {
      return std::nullopt;
    }
    const auto end = std::find_if(at, line.end(), IsWhiteSpace);
    word = std::string_view{&*at, static_cast<std::size_t>(end - at)};
    at = end;
  }
  return words;
}

void ReadSettingsFile(UpdateRecord& record, const char* address, const char* program) {
  std::array<char, kSettingsReadLimit> file_start{};
  const auto got = platform::ReadFileStart(kSettingsFilePath, file_start);
  if (!got) {
    RejectSettingsFile(program);
  }
  const auto words = ScanSettingsLine(FirstSettingsLine(std::span{file_start}.first(*got)));
  if (!words) {
    RejectSettingsFile(program);
  }
  FillField(record.username, "username", (*words)[0], program);
  FillField(record.password, "password", (*words)[1], program);
  FillField(record.domain, "domain", (*words)[2], program);
  const std::string_view given{address};
  FillField(record.ip, "ip", given == "auto" ? "AUTO" : given, program);
}

}  // namespace zonewarden
