#include "zonewardend/ip_address.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace zonewardend {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One number of dotted decimal: 1 to 3 digits, no leading zero, at most 255.
std::optional<std::uint8_t> ParseOctet(std::string_view text) {
  // The cap of three digits keeps the sum below at 999 or less. Empty text needs its own test, as
  // all_of holds for it.
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), IsDigit)) {
    return std::nullopt;
  }
  if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  const int value = std::accumulate(text.begin(), text.end(), 0,
                                    [](int sum, char c) { return sum * 10 + (c - '0'); });
  if (value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// The 16-bit groups of one side of "::", appended to groups; the last group may be a
// dotted-decimal address where dotted_allowed says so.
bool ParseGroups(std::string_view side, bool dotted_allowed, std::vector<std::uint16_t>& groups) {
  // An empty side is good: "::1" has no head and "::" has neither side. For text without "::",
  // ParseIpv6's count of eight refuses it.
  if (side.empty()) {
    return true;
  }
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = side.find(':', at);
    const std::string_view group =
        side.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    const bool last = colon == std::string_view::npos;
    if (last && dotted_allowed && group.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(group);
      if (!v4) {
        return false;
      }
      groups.push_back(static_cast<std::uint16_t>(v4->octets[0] << 8 | v4->octets[1]));
      groups.push_back(static_cast<std::uint16_t>(v4->octets[2] << 8 | v4->octets[3]));
      return true;
    }
    // An empty group means a stray single colon, as in "1:" or ":1". Four hex digits at most keep
    // the value within 16 bits.
    if (group.empty() || group.size() > 4) {
      return false;
    }
    unsigned value = 0;
    for (const char c : group) {
      const int digit = HexValue(c);
      if (digit < 0) {
        return false;
      }
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (last) {
      return true;
    }
    at = colon + 1;
  }
}

// Room is not checked, here or in AppendNumber: the longest text the formatters build is eight
// full groups, 39 characters, and the zero-filled rest of the array ends it with a NUL.
void Append(IpText& out, std::string_view text) {
  std::copy(text.begin(), text.end(), out.text.begin() + static_cast<std::ptrdiff_t>(out.length));
  out.length += text.size();
}

// Digits come out lowest first and are written back in reverse: 0xdb8 in base 16 yields 8, b, d
// and then "db8". The do-while makes zero give "0".
void AppendNumber(IpText& out, unsigned value, unsigned base) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::array<char, 8> reversed{};
  std::size_t count = 0;
  do {
    reversed[count++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  while (count > 0) {
    out.text[out.length++] = reversed[--count];
  }
}

void AppendDotted(IpText& out, const std::uint8_t* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      Append(out, ".");
    }
    AppendNumber(out, octets[i], 10);
  }
}

// The four bytes of address from at, as an IPv4 address.
Ipv4Address Ipv4At(const IpAddress& address, std::size_t at) {
  Ipv4Address v4;
  std::copy_n(address.bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, v4.octets.begin());
  return v4;
}

}  // namespace

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
  Ipv4Address address;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The fourth number takes all the text that is left, so in "1.2.3.4.5" it is "4.5", which
    // ParseOctet refuses.
    const std::size_t dot = i < 3 ? text.find('.', at) : text.size();
    if (dot == std::string_view::npos) {
      return std::nullopt;
    }
    const auto octet = ParseOctet(text.substr(at, dot - at));
    if (!octet) {
      return std::nullopt;
    }
    address.octets[i] = *octet;
    at = dot + 1;
  }
  return address;
}

std::optional<IpAddress> ParseIpv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, head) || head.size() != 8) {
      return std::nullopt;
    }
  } else {
    // Seven groups at most may stand beside "::", so it always replaces at least one zero group. A
    // third colon, as in "1:::2", leaves an empty group that ParseGroups refuses.
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) {
      return std::nullopt;
    }
    // The dotted form ends the text, so it may close the head only when nothing follows.
    if (!ParseGroups(text.substr(0, gap), false, head) || !ParseGroups(after, true, tail) ||
        head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  // The head fills from the front and the tail from the back: 2001:db8::1 becomes 2001, db8, five
  // zero groups, 1.
  std::array<std::uint16_t, 8> groups{};
  std::copy(head.begin(), head.end(), groups.begin());
  std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
  IpAddress address;
  address.family = IpFamily::kV6;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return address;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (const auto v4 = ParseIpv4(text)) {
    return FromIpv4(*v4);
  }
  return ParseIpv6(text);
}

// The family stays at its default, kV4, and the last 12 bytes stay zero, so equal IPv4 addresses
// compare equal as whole IpAddress values.
IpAddress FromIpv4(const Ipv4Address& address) {
  IpAddress ip;
  std::copy(address.octets.begin(), address.octets.end(), ip.bytes.begin());
  return ip;
}

std::optional<Ipv4Address> PeerIpv4(const IpAddress& peer) {
  Ipv4Address v4;
  if (peer.family == IpFamily::kV4) {
    std::copy_n(peer.bytes.begin(), 4, v4.octets.begin());
    return v4;
  }
  constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), peer.bytes.begin())) {
    return std::nullopt;
  }
  std::copy_n(peer.bytes.begin() + 12, 4, v4.octets.begin());
  return v4;
}

IpAddress SourcePrefix(const IpAddress& peer, std::uint32_t ipv6_bits) {
  if (peer.family == IpFamily::kV4 || PeerIpv4(peer)) {
    return peer;
  }
  IpAddress prefix = peer;
  const std::uint32_t bits = std::min<std::uint32_t>(ipv6_bits, 128);
  const std::size_t whole = bits / 8;
  if (whole < prefix.bytes.size()) {
    const unsigned kept = bits % 8;
    prefix.bytes[whole] &= static_cast<std::uint8_t>(0xff00u >> kept);
    std::fill(prefix.bytes.begin() + static_cast<std::ptrdiff_t>(whole) + 1, prefix.bytes.end(),
              std::uint8_t{0});
  }
  return prefix;
}

bool IsUsableUnicast(const Ipv4Address& address) {
  const std::uint8_t first = address.octets[0];
  const bool link_local = first == 169 && address.octets[1] == 254;
  return first != 0 && first != 127 && !link_local && first < 224;
}

bool IsUsableIpv6(const IpAddress& address) {
  if (address.family != IpFamily::kV6) {
    return false;
  }
  const auto& b = address.bytes;
  const bool multicast = b[0] == 0xff;
  // fe80::/10 and fec0::/10: site-local is withdrawn (RFC 3879), but a host may still
  // hold one, and neither is reached from outside its own link or site.
  const bool link_or_site_local = b[0] == 0xfe && (b[1] & 0x80) == 0x80;
  if (multicast || link_or_site_local || PeerIpv4(address)) {
    return false;
  }
  // The forms that carry an IPv4 address are worth what that address is: the compatible
  // form (::/96, with :: and ::1 in it), NAT64's well-known prefix (64:ff9b::/96) and
  // 6to4 (2002::/16, the address after the prefix).
  constexpr std::array<std::uint8_t, 12> kCompatible{};
  constexpr std::array<std::uint8_t, 12> kNat64{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(kCompatible.begin(), kCompatible.end(), b.begin()) ||
      std::equal(kNat64.begin(), kNat64.end(), b.begin())) {
    return IsUsableUnicast(Ipv4At(address, 12));
  }
  if (b[0] == 0x20 && b[1] == 0x02) {
    return IsUsableUnicast(Ipv4At(address, 2));
  }
  return true;
}

bool IsLoopback(const IpAddress& address) {
  if (const std::optional<Ipv4Address> v4 = PeerIpv4(address)) {
    return v4->octets[0] == 127;
  }
  IpAddress one{IpFamily::kV6, {}};
  one.bytes[15] = 1;
  return address == one;
}

IpText FormatIpv4(const Ipv4Address& address) {
  IpText out;
  AppendDotted(out, address.octets.data());
  return out;
}

IpText FormatIpAddress(const IpAddress& address) {
  if (address.family == IpFamily::kV4) {
    IpText out;
    AppendDotted(out, address.bytes.data());
    return out;
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
  }
  // The longest run of zero groups, the first of equal ones, and only of two or more.
  std::size_t best_start = 8;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) {
      ++end;
    }
    // Strictly longer, so the first of equal runs wins. In 1:0:0:2:0:0:0:3 the run at 1 gives way
    // to the longer one at 4.
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  // A single zero group is written as "0". A start of 8 is an index the writing loop never
  // reaches.
  if (best_length < 2) {
    best_start = 8;
    best_length = 0;
  }
  // As inet_ntop writes them: a mapped address (::ffff:0:0/96), and a compatible one
  // (::/96) whose first 32 bits of the last are not zero, end in dotted decimal.
  const bool dotted =
      best_start == 0 && (best_length == 6 || (best_length == 5 && groups[5] == 0xffff));
  IpText out;
  const std::size_t hex_groups = dotted ? 6 : 8;
  for (std::size_t i = 0; i < hex_groups; ++i) {
    if (i == best_start) {
      Append(out, "::");
      // The loop's own increment then lands on the first group after the run.
      i += best_length - 1;
      continue;
    }
    // The group right after the run needs no colon, since "::" has already ended with one.
    if (i > 0 && i != best_start + best_length) {
      Append(out, ":");
    }
    AppendNumber(out, groups[i], 16);
  }
  if (dotted) {
    // With six zero groups the text is "::" and the dotted part follows directly; after "::ffff" a
    // colon is still due.
    if (out.length > 0 && out.text[out.length - 1] != ':') {
      Append(out, ":");
    }
    AppendDotted(out, address.bytes.data() + 12);
  }
  return out;
}

}  // namespace zonewardend
