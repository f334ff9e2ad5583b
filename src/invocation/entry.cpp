#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "build_config.h"
#include "invocation/command_line.h"
#include "invocation/fields.h"
#include "invocation/invocation.h"
#include "platform/platform.h"
#include "update_client/exchange.h"

namespace zonewarden {

namespace {

constexpr std::size_t kFullFormCount = 5;
constexpr std::size_t kLocalAddressFormCount = 3;
constexpr std::size_t kSettingsFileFormCount = 2;
constexpr std::size_t kFullFormPassword = 3;
constexpr std::size_t kLocalAddressFormPassword = 2;

// The password as the command line gave it, cut one byte past what its field holds: that
// is enough to refuse it in its turn, once the argument itself is gone.
using PasswordCopy = std::array<char, sizeof(UpdateRecord::password) + 1>;

// Dotted-decimal text of an IPv4 address: at most 15 characters, so its last byte stays
// the NUL.
std::array<char, 16> DottedQuad(const platform::Ipv4Octets& octets) {
  std::array<char, 16> text{};
  char* at = text.data();
  char* const last = text.data() + text.size() - 1;
  for (const std::uint8_t octet : octets) {
    if (at != text.data()) {
      *at++ = '.';
    }
    at = std::to_chars(at, last, unsigned{octet}).ptr;
  }
  return text;
}

// A loopback address (127.0.0.0/8) stands for this machine to itself alone, never to a
// remote service. Debian and Raspberry Pi OS give the host's name 127.0.1.1 in
// /etc/hosts, often on a line before its real address, and a host table may hold more
// such lines than a lookup has room for: the lookup passes them over itself.
bool IsLoopback(const platform::Ipv4Octets& address) { return address[0] == 127; }

// The host's own address to the outside: the first of the lookup's that is not loopback.
std::optional<platform::Ipv4Octets> OwnAddress(const char* host) {
  platform::Ipv4Addresses found{};
  if (platform::LookupIpv4(host, found, IsLoopback) == 0) {
    return std::nullopt;
  }
  return found.front();
}

// Where the form that count chooses has its password; 0 for a form without one.
std::size_t PasswordIndex(std::size_t count) {
  switch (count) {
    case kFullFormCount:
      return kFullFormPassword;
    case kLocalAddressFormCount:
      return kLocalAddressFormPassword;
    default:
      return 0;
  }
}

// Copies the chosen form's password and takes it off the command line. Nothing is checked
// or printed here, so the run's output keeps its order.
PasswordCopy TakePassword(std::span<char*> args, std::size_t count) {
  PasswordCopy copy{};
  const std::size_t index = PasswordIndex(count);
  if (index == 0) {
    return copy;
  }
  const std::string_view given{args[index]};
  std::copy_n(given.begin(), std::min(given.size(), copy.size() - 1), copy.begin());
  ScrubArgument(args, index);
  return copy;
}

}  // namespace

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

void FillFullForm(UpdateRecord& record, std::span<char* const> args, std::string_view password,
                  const char* program) {
  FillField(record.ip, "ip", args[1], program);
  FillField(record.username, "username", args[2], program);
  FillField(record.password, "password", password, program);
  FillField(record.domain, "domain", args[4], program);
}

void FillLocalAddressForm(UpdateRecord& record, std::span<char* const> args,
                          std::string_view password, const char* program) {
  FillField(record.username, "username", args[1], program);
  FillField(record.password, "password", password, program);
  std::array<char, platform::kHostNameRoom> host{};
  if (!platform::LocalHostName(host)) {
    platform::EndProcess(-2);
  }
  const auto address = OwnAddress(host.data());
  if (!address) {
    platform::EndProcess(-2);
  }
  FillFittingField(record.ip, DottedQuad(*address));
  FillFittingField(record.domain, kServiceDomain);
}

void RunProgram(std::span<char*> args) {
  platform::StartUp();
  std::size_t count = args.size();
  const OutputMode mode = ReadTrailingOption(args, count);
  // The service's name may take long to look up (a name server that does not answer), and
  // a run whose lookup fails ends with it: the password leaves the process list first.
  const PasswordCopy password = TakePassword(args, count);
  const ServiceAddress service = ResolveServiceAddress();
  UpdateRecord record;
  const char* program = ProgramName(args);
  const std::string_view given_password = TextBeforeNul(password);
  switch (count) {
    case kFullFormCount:
      FillFullForm(record, args, given_password, program);
      break;
    case kLocalAddressFormCount:
      FillLocalAddressForm(record, args, given_password, program);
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
