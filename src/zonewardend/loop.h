#pragma once

// The event loop's services to the record pipeline, and the loop itself.

#include <cstddef>
#include <string_view>

#include "zonewardend/record_check.h"
#include "zonewardend/service.h"

namespace zonewardend {

// Blocks the signals that the loop takes through its descriptor (SIGTERM, SIGINT,
// SIGHUP, SIGUSR1), and ignores SIGPIPE. Called before any other thread starts, so that every
// thread inherits the mask and none takes a signal by its default action.
[[nodiscard]] bool BlockSignals();

// Sets up the loop on the service's open listeners and runs it until SIGTERM or SIGINT.
// Gives the process's exit status.
int RunLoop(Service& service);

// Writes the connection's one reply, unless it had it already.
void SendReply(Service& service, std::size_t slot, ReplyCode code, const Ipv4Address& address);

// Ends the connection: what it was sent goes out first, then the close.
void CloseConnection(Service& service, std::size_t slot);

// While a record of the connection is checked or updated, nothing more is read from it.
void PauseReading(const Service& service, std::size_t slot);
void ResumeReading(const Service& service, std::size_t slot);

// Puts the connection's timer at its next deadline (ArmTimer) after its state changed.
void ArmTimer(Service& service, std::size_t slot);

}  // namespace zonewardend
