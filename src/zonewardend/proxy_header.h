#pragma once

// The PROXY protocol header (HAProxy's, versions 1 and 2) that a load balancer in front
// of the service sends ahead of the client's bytes, so that the service learns the
// client's own address: for AUTO, for the per-source limits and for its log. The service
// reads one only from the addresses its settings name (proxy-from); from anyone else the
// same bytes are the start of a record, and refused as one.
//
//   v1: "PROXY TCP4 SRC DST SPORT DPORT\r\n", "PROXY TCP6 ...", "PROXY UNKNOWN ...\r\n";
//       at most 107 bytes
//   v2: the 12-byte signature, version and command (0x20 LOCAL, 0x21 PROXY), family and
//       transport (0x11 TCP over IPv4, 0x21 TCP over IPv6, 0x00 unspecified), the
//       length of the rest (big-endian), the addresses and ports, then TLVs, which are
//       skipped
//
// The header is read into the connection's record buffer, so a v2 header is taken only
// if it fits there whole (kProxyHeaderLimit): enough for the addresses and the TLVs
// HAProxy sends when asked for a few.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zonewardend/ip_address.h"

namespace zonewardend {

inline constexpr std::size_t kProxyHeaderLimit = 120;

enum class ProxyParse {
  kNeedMore,  // the bytes so far start a header; more must come
  kDone,      // a whole header, of header.length bytes
  kBad,       // not a header, or one the service does not take
};

struct ProxyHeader {
  std::size_t length = 0;  // bytes of the header, which the client's bytes follow
  // No address: v1 UNKNOWN or v2 LOCAL (the balancer's own health check), or a family
  // other than TCP over IPv4 or IPv6. The connection keeps the balancer's address.
  bool local = true;
  IpAddress source;
  std::uint16_t source_port = 0;
};

// Reads the header at the start of bytes (all of the connection's bytes so far, at most
// kProxyHeaderLimit of them are looked at).
ProxyParse ParseProxyHeader(std::span<const char> bytes, ProxyHeader& header);

}  // namespace zonewardend
