#pragma once

// Addresses as the service reads them from its settings and from update records, and as
// it writes them into replies and log lines. Parsed here rather than by inet_pton so that
// the settings and record checks stay free of the OS and take the same text on every
// system: what inet_pton(3) of glibc takes, and nothing more.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zonewardend {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};  // network order: octets[0] is the first number
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

enum class IpFamily { kV4, kV6 };

struct IpAddress {
  IpFamily family = IpFamily::kV4;
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address in the first 4
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An address and a port, as a listen or primary line gives them.
struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Room for any address's text and its NUL (INET6_ADDRSTRLEN).
inline constexpr std::size_t kIpTextRoom = 46;

struct IpText {
  std::array<char, kIpTextRoom> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// Dotted decimal, strictly: four numbers 0-255, no leading zeros, no signs, no white
// space, nothing before or after.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);

// An IPv6 literal as inet_pton takes it: up to eight groups of one to four hex digits,
// at most one "::", a dotted-decimal IPv4 address as the last 32 bits allowed. No zone
// index, no brackets.
std::optional<IpAddress> ParseIpv6(std::string_view text);

// Either of the two: dotted decimal gives an IPv4 address, anything else is tried as IPv6.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The IPv4 address a peer is, for the address AUTO stands for: an IPv4 address as it is,
// an IPv4-mapped IPv6 address (::ffff:a.b.c.d) unmapped, any other IPv6 address none.
std::optional<Ipv4Address> PeerIpv4(const IpAddress& peer);

// The source a peer counts as for the per-source limits: an IPv4 address as it is, and an
// IPv4-mapped IPv6 address too (it is one IPv4 client); any other IPv6 address cut to its
// first ipv6_bits bits, the rest zero, since one subscriber holds a whole /64 or more and
// picks from it at will.
IpAddress SourcePrefix(const IpAddress& peer, std::uint32_t ipv6_bits);

// Whether an address may go into an A record: outside 0.0.0.0/8 (this network),
// 127.0.0.0/8 (loopback), 169.254.0.0/16 (link-local), 224.0.0.0/4 (multicast) and
// 240.0.0.0/4 (reserved, and the broadcast address).
bool IsUsableUnicast(const Ipv4Address& address);

// Whether an address may go into an AAAA record: an IPv6 address outside ff00::/8
// (multicast), fe80::/10 (link-local), fec0::/10 (site-local) and ::ffff:0:0/96
// (IPv4-mapped), and where it carries an IPv4 address (::/96, 64:ff9b::/96, 2002::/16)
// one that carries a usable one: so ::, ::1 and ::127.0.0.1 are refused with it.
bool IsUsableIpv6(const IpAddress& address);

// Whether only this machine reaches the address: 127.0.0.0/8, ::1, or an IPv4-mapped
// address in 127.0.0.0/8.
bool IsLoopback(const IpAddress& address);

// Dotted decimal.
IpText FormatIpv4(const Ipv4Address& address);

// Dotted decimal, or IPv6 as inet_ntop of glibc writes it: the form RFC 5952 recommends
// (lower case, the longest run of two or more zero groups as "::"), a mapped or
// compatible address with its last 32 bits dotted.
IpText FormatIpAddress(const IpAddress& address);

IpAddress FromIpv4(const Ipv4Address& address);

}  // namespace zonewardend
