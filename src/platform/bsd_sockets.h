#pragma once

// What the BSD socket interface is alike on every system that has it. Included by a
// system's layer after that system's own socket headers, which it relies on.

#include <cstring>
#include <optional>

#include "platform/platform.h"

namespace zonewarden::platform::bsd {

// The first IPv4 address the resolver gives for name.
inline std::optional<Ipv4Octets> FirstIpv4Address(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::optional<Ipv4Octets> octets;
  if (found->ai_family == AF_INET && found->ai_addr != nullptr) {
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    Ipv4Octets bytes{};
    std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
    octets = bytes;
  }
  freeaddrinfo(found);
  return octets;
}

// The system's socket address for peer, field by field: the BSDs put a length byte before
// a one-byte family, so the 16 bytes can't be copied whole.
inline sockaddr SocketAddressOf(const Ipv4SocketAddress& peer) {
  sockaddr_in address{};
  address.sin_family = static_cast<decltype(address.sin_family)>(peer.family);
  std::memcpy(&address.sin_port, peer.port.data(), peer.port.size());
  std::memcpy(&address.sin_addr, peer.address.data(), peer.address.size());
  static_assert(sizeof address.sin_zero == sizeof peer.rest);
  std::memcpy(&address.sin_zero, peer.rest.data(), peer.rest.size());
  sockaddr generic{};
  static_assert(sizeof address == sizeof generic);
  std::memcpy(&generic, &address, sizeof address);
  return generic;
}

}  // namespace zonewarden::platform::bsd
