#include "zonewardend/dyndns.h"

#include <algorithm>

#include "zonewardend/dns_name.h"

namespace zonewardend {

namespace {

// The record's domain field holds 63 bytes; no configured domain is longer.
constexpr std::size_t kDomainLimit = 63;

// The usernames of the users file fit the record's 20-byte field with its NUL.
constexpr std::size_t kUsernameLimit = 19;

template <std::size_t Width>
void CopyField(std::string_view text, FieldText<Width>& field) {
  // No length is checked against Width here: the caller bounds text before the copy.
  std::copy(text.begin(), text.end(), field.bytes.begin());
  field.length = text.size();
}

// One address of myip into its family's place; false for no address, or a second of the
// family.
bool AddAddress(std::string_view text, MyIp& address) {
  if (const std::optional<Ipv4Address> v4 = ParseIpv4(text)) {
    if (address.v4) {
      return false;
    }
    address.v4 = v4;
    return true;
  }
  const std::optional<IpAddress> v6 = ParseIpv6(text);
  if (!v6 || address.v6) {
    return false;
  }
  address.v6 = v6;
  return true;
}

}  // namespace

bool IsUpdatePath(std::string_view path) { return path == "/nic/update" || path == "/update"; }

bool SplitHostnames(std::string_view text, HostnameList& list) {
  list.count = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Tested before the store, so 20 names pass and the 21st gives false instead of writing past
    // the array. "a,,b" makes three names, the middle one empty.
    if (list.count == kMostHostnames) {
      return false;
    }
    list.names[list.count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(comma + 1);
  }
}

ReplyCode CheckHostname(std::string_view hostname, std::string_view username, const User& user,
                        const Settings& settings, ResolvedName& name) {
  const std::size_t dot = hostname.find('.');
  // "alice." has a dot but nothing after it, so it fails as a single label does.
  if (!IsHostName(hostname) || dot == std::string_view::npos || dot + 1 == hostname.size()) {
    return ReplyCode::kNotfqdn;
  }
  const std::string_view label = hostname.substr(0, dot);
  const std::string_view domain = hostname.substr(dot + 1);
  if (username.size() > kUsernameLimit || domain.size() > kDomainLimit + 1 ||
      !EqualsIgnoringCase(label, username)) {
    return ReplyCode::kNohost;
  }
  RecordFields fields;
  CopyField(username, fields.username);
  CopyField(domain, fields.domain);
  const std::optional<ResolvedName> resolved = ResolveName(fields, user, settings);
  if (!resolved) {
    return ReplyCode::kNohost;
  }
  name = *resolved;
  return ReplyCode::kGood;
}

std::optional<MyIp> ReadMyip(std::optional<std::string_view> text, const IpAddress& peer) {
  MyIp address;
  if (!text || text->empty()) {
    // An IPv4 client seen through an IPv6 socket has a mapped address; it is unwrapped here so
    // that its A set is updated.
    if (const std::optional<Ipv4Address> v4 = PeerIpv4(peer)) {
      address.v4 = v4;
    } else {
      address.v6 = peer;
    }
  } else {
    // A second comma lands inside the second address, which then does not parse.
    const std::size_t comma = text->find(',');
    if (!AddAddress(text->substr(0, comma), address) ||
        (comma != std::string_view::npos && !AddAddress(text->substr(comma + 1), address))) {
      return std::nullopt;
    }
  }
  // The source address passes the same test as a given myip: a request from ::1 without myip gets
  // none.
  if ((address.v4 && !IsUsableUnicast(*address.v4)) || (address.v6 && !IsUsableIpv6(*address.v6))) {
    return std::nullopt;
  }
  return address;
}

std::string MyIpText(const MyIp& address) {
  std::string text;
  if (address.v4) {
    text = FormatIpv4(*address.v4).view();
  }
  if (address.v6) {
    text += (text.empty() ? "" : ",");
    text += FormatIpAddress(*address.v6).view();
  }
  return text;
}

std::string DyndnsLine(ReplyCode code, const MyIp& address) {
  std::string line(ReplyCodeText(code));
  if (code == ReplyCode::kGood || code == ReplyCode::kNochg) {
    line += ' ';
    line += MyIpText(address);
  }
  line += '\n';
  return line;
}

}  // namespace zonewardend
