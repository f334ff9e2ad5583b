#include <algorithm>
#include <array>
#include <string>

#include "build_config.h"
#include "invocation/invocation.h"
#include "platform/platform.h"
#include "update_client/exchange.h"

namespace zonewarden {

namespace {

constexpr std::size_t kFullFormCount = 5;
constexpr std::size_t kLocalAddressFormCount = 3;
constexpr std::size_t kSettingsFileFormCount = 2;

// Dotted-decimal text of an IPv4 address; at most 15 characters and the NUL.
std::array<char, 16> DottedQuad(const platform::Ipv4Octets& octets) {
  std::array<char, 16> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) {
      text[at++] = '.';
    }
    const unsigned value = octets[i];
    if (value >= 100) {
      text[at++] = static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
      text[at++] = static_cast<char>('0' + value / 10 % 10);
    }
    text[at++] = static_cast<char>('0' + value % 10);
  }
  return text;
}

void WriteErrNumber(std::size_t value) {
  std::array<char, 20> digits{};
  std::size_t first = digits.size();
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  platform::WriteErr(std::string_view{digits.data(), digits.size()}.substr(first));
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

void ScrubArgument(char* argument) {
  const std::span<char> text{argument, std::char_traits<char>::length(argument)};
  std::fill(text.begin(), text.end(), 'x');
}

const char* ProgramName(std::span<char* const> args) {
  return args.empty() || args[0] == nullptr ? "zonewarden" : args[0];
}

OutputMode ReadTrailingOption(std::span<char* const> args, std::size_t& count) {
  if (count == 0) {
    return OutputMode::Normal;
  }
  const std::string_view last{args[count - 1]};
  constexpr std::array<std::pair<char, OutputMode>, 3> options{{
      {'v', OutputMode::Verbose},
      {'q', OutputMode::Quiet},
      {'d', OutputMode::NoDelay},
  }};
  if (last.size() < 2 || last[0] != '-') {
    return OutputMode::Normal;
  }
  for (const auto& [letter, mode] : options) {
    if (last[1] == letter) {
      --count;
      return mode;
    }
  }
  return OutputMode::Normal;
}

void FillFullForm(UpdateRecord& record, std::span<char*> args, const char* program) {
  FillField(record.ip, "ip", args[1], program);
  FillField(record.username, "username", args[2], program);
  FillField(record.password, "password", args[3], program);
  ScrubArgument(args[3]);
  FillField(record.domain, "domain", args[4], program);
}

void FillLocalAddressForm(UpdateRecord& record, std::span<char*> args, const char* program) {
  FillField(record.username, "username", args[1], program);
  FillField(record.password, "password", args[2], program);
  ScrubArgument(args[2]);
  std::array<char, platform::kHostNameRoom> host{};
  if (!platform::LocalHostName(host)) {
    platform::ExitProcess(-2);
  }
  const auto address = platform::LookupIpv4(host.data());
  if (!address) {
    platform::ExitProcess(-2);
  }
  WriteField(record.ip, DottedQuad(*address).data());
  WriteField(record.domain, kServiceDomain);
}

void RunProgram(std::span<char*> args) {
  const ServiceAddress service = ResolveServiceAddress();
  UpdateRecord record;
  std::size_t count = args.size();
  const OutputMode mode = ReadTrailingOption(args, count);
  const char* program = ProgramName(args);
  switch (count) {
    case kFullFormCount:
      FillFullForm(record, args, program);
      break;
    case kLocalAddressFormCount:
      FillLocalAddressForm(record, args, program);
      break;
    case kSettingsFileFormCount:
      ReadSettingsFile(record, args[1], program);
      break;
    default:
      ShowUsage(program);
  }
  RunExchange(record, mode, service);
}

}  // namespace zonewarden
