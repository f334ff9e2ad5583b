#pragma once

// The client side of the update protocol: find the service, then one connection that
// carries the marker record, the update record, one reply, and a resend every 300 seconds
// for as long as the process runs.

#include <array>
#include <cstdint>

#include "invocation/invocation.h"
#include "update_client/update_record.h"

namespace zonewarden {

// The service's endpoint in the 16-byte IPv4 socket-address layout.
struct ServiceAddress {
  std::uint16_t family = 2;                      // IPv4
  std::array<std::uint8_t, 2> port{0x00, 0x32};  // 50, network byte order
  std::array<std::uint8_t, 4> address{};         // network byte order
  std::array<std::uint8_t, 8> rest{};
};
static_assert(sizeof(ServiceAddress) == 16);

inline constexpr std::uint32_t kRouteDelayMilliseconds = 10000;
inline constexpr std::uint32_t kKeepAliveMilliseconds = 300000;
inline constexpr std::size_t kReplyLimit = 1024;

// Looks the service domain up once; ends the process with status -2, silently, when it
// doesn't resolve.
ServiceAddress ResolveServiceAddress();

// Waits, connects, sends, shows the reply and resends without end. Ends the process with
// status 1 when the connection can't be made.
[[noreturn]] void RunExchange(UpdateRecord& record, OutputMode mode, const ServiceAddress& service);

}  // namespace zonewarden
