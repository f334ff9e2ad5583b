#pragma once

// The checks an update record goes through before the service touches DNS, and the reply
// line that answers it. The first failure decides the reply, in this order:
//
//   ReadFields      badrecord  every field ends inside its width; username, password set
//   (the caller)    badauth    FindUser and PasswordMatches (users_file.h), slow, so on a
//                              worker thread
//   ResolveName     nohost     USERNAME.DOMAIN under a configured domain the user may use
//   ResolveAddress  badaddr    a usable IPv4 address, or AUTO for the peer's own
//
// The results are copies, so they outlive the receive buffer and may go to a worker.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "record/update_record.h"
#include "zonewardend/ip_address.h"
#include "zonewardend/settings.h"
#include "zonewardend/users_file.h"

namespace zonewardend {

// The last two are the dyndns2 listener's alone (dyndns.h): a hostname that is no host
// name at all, and a request with more hostnames than dyndns2 takes.
enum class ReplyCode {
  kGood,
  kNochg,
  kBadrecord,
  kBadauth,
  kNohost,
  kBadaddr,
  kDnserr,
  kAbuse,
  kNotfqdn,
  kNumhost
};

// "good", "nochg", "badrecord", "badauth", "nohost", "badaddr", "dnserr", "abuse",
// "notfqdn", "numhost".
std::string_view ReplyCodeText(ReplyCode code);

// The one line the service answers with: "good 1.2.3.4\n" and "nochg 1.2.3.4\n" carry
// the address, every other code goes alone ("badauth\n").
struct ReplyLine {
  std::array<char, 32> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// address is read for kGood and kNochg only.
ReplyLine FormatReply(ReplyCode code, const Ipv4Address& address = {});

// A field's text, without its NUL, copied out of the record.
template <std::size_t Width>
struct FieldText {
  std::array<char, Width> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return {bytes.data(), length}; }
};

struct RecordFields {
  FieldText<20> username;
  FieldText<20> password;
  FieldText<16> ip;
  FieldText<64> domain;
};

// The record's four texts, or none for badrecord: a field without a NUL inside its width,
// or an empty username or password.
std::optional<RecordFields> ReadFields(const zonewarden::UpdateRecord& record);

// Overwrites the password's bytes, once the check is done with them.
void ForgetPassword(RecordFields& fields);

// The name to update: the username as its first label, the record's domain (compared
// without case, one trailing dot allowed) as the rest.
struct ResolvedName {
  const DomainSettings* domain = nullptr;  // the configured domain, in settings
  std::array<char, 96> text{};             // canonical: lower case, no trailing dot
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// The name, or none for nohost: the domain is not configured, the user may not use it,
// or the username is not a host label. domain points into settings, which must outlive it.
std::optional<ResolvedName> ResolveName(const RecordFields& fields, const User& user,
                                        const Settings& settings);

// The address for the A record, or none for badaddr: the ip field is neither strict
// dotted decimal nor "AUTO" (upper case, exactly), AUTO with no IPv4 peer (peer: none for
// an IPv6 peer that is not IPv4-mapped; see PeerIpv4), or the address is not usable
// unicast (IsUsableUnicast).
std::optional<Ipv4Address> ResolveAddress(const RecordFields& fields,
                                          const std::optional<Ipv4Address>& peer);

}  // namespace zonewardend
