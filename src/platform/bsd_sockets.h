#pragma once

// What the BSD socket interface is alike on every system that has it. Included by a
// system's layer after that system's own socket headers, which it relies on.

#include <cstring>

#include "platform/platform.h"

namespace zonewarden::platform::bsd {

// The IPv4 addresses the resolver gives for name, in its order, but those passed over,
// as many as found holds.
inline std::size_t Ipv4AddressesOf(const char* name, Ipv4Addresses& found,
                                   AddressTest passed_over) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) {
    return 0;
  }
  std::size_t count = 0;
  for (const addrinfo* entry = list; entry != nullptr && count < found.size();
       entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
      continue;
    }
    sockaddr_in address{};
    std::memcpy(&address, entry->ai_addr, sizeof address);
    Ipv4Octets octets{};
    std::memcpy(octets.data(), &address.sin_addr, octets.size());
    if (passed_over != nullptr && passed_over(octets)) {
      continue;
    }
    found[count++] = octets;
  }
  freeaddrinfo(list);
  return count;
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
