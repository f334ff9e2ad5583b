#pragma once

// The client side of the update protocol: find the service, then one connection that
// carries the marker record, the update record, one reply, and a resend every 300 seconds
// until the process is stopped or a send fails.

#include <cstddef>
#include <cstdint>

#include "invocation/output_mode.h"
#include "platform/platform.h"
#include "record/update_record.h"

namespace zonewarden {

// The service's endpoint: family 2, port 50 and the service's address, in the 16-byte
// socket-address layout that the connect takes as it is.
using ServiceAddress = platform::Ipv4SocketAddress;

inline constexpr std::uint16_t kIpv4Family = 2;
inline constexpr std::uint16_t kServicePort = 50;
inline constexpr std::uint32_t kRouteDelayMilliseconds = 10000;
inline constexpr std::uint32_t kKeepAliveMilliseconds = 300000;
inline constexpr std::size_t kReplyLimit = 1024;

// Looks the service domain up once; ends the process with status -2, silently, when it
// doesn't resolve.
ServiceAddress ResolveServiceAddress();

// Waits, connects, sends, shows the reply and resends for as long as the connection
// takes the records. Ends the process with status 1 when the connection can't be made or
// a send on it fails.
[[noreturn]] void RunExchange(UpdateRecord& record, OutputMode mode, const ServiceAddress& service);

}  // namespace zonewarden
