#include "update_client/exchange.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "build_config.h"
#include "platform/platform.h"
#include "update_client/terminal_text.h"

namespace zonewarden {

namespace {

// Every message is flushed at once, so a log behind a pipe or in a file is never behind
// the program, and nothing is lost when the process is stopped from outside.
void SayAndFlush(std::string_view text) {
  platform::WriteOut(text);
  platform::FlushOut();
}

void SayIfVerbose(OutputMode mode, std::string_view text) {
  if (mode == OutputMode::Verbose) {
    SayAndFlush(text);
  }
}

// Called right after the failed call, before anything else can change the error.
void ReportFailure(std::string_view step) {
  const std::string_view reason = platform::LastErrorText();
  platform::WriteErr(step);
  platform::WriteErr(": ");
  platform::WriteErr(reason);
  platform::WriteErr("\n");
}

void WaitForRoutes(OutputMode mode) {
  if (mode == OutputMode::NoDelay) {
    return;
  }
  if (mode != OutputMode::Quiet) {
    static_assert(kRouteDelayMilliseconds == 10 * 1000, "the message names the delay");
    SayAndFlush("Waiting 10 seconds for remote to update routes...\n");
  }
  platform::SleepMilliseconds(kRouteDelayMilliseconds);
}

[[noreturn]] void ReportAndEnd(std::string_view step, platform::SocketHandle socket) {
  ReportFailure(step);
  platform::CloseSocket(socket);
  platform::EndProcess(1);
}

platform::SocketHandle ConnectToService(const ServiceAddress& service) {
  const platform::SocketHandle socket = platform::OpenStreamSocket();
  if (socket == platform::kNoSocket) {
    ReportFailure("socket");
    platform::EndProcess(1);
  }
  if (!platform::Connect(socket, service)) {
    ReportAndEnd("connect", socket);
  }
  return socket;
}

// No wait on the connection outlasts one keep-alive period: a service or a path that died
// without a word would otherwise hold the run in a send or in the receive for ever, with
// nothing arriving and nothing to tell whoever started it.
constexpr std::uint32_t kConnectionWaitLimit = kKeepAliveMilliseconds;

// A connection that has failed stays failed: resending into it would keep the run going
// with nothing arriving, so the run ends as for a failed connect, and whoever started it
// (a service manager) can start it afresh on a new connection.
void SendRecord(platform::SocketHandle socket, const UpdateRecord& record) {
  if (!platform::SendAll(socket, RecordBytes(record), kConnectionWaitLimit)) {
    ReportAndEnd("send", socket);
  }
}

void SendMarkerAndRecord(platform::SocketHandle socket, UpdateRecord& record) {
  const SavedUsername saved = PutMarker(record);
  SendRecord(socket, record);
  RestoreUsername(record, saved);
  SendRecord(socket, record);
}

void ShowReply(platform::SocketHandle socket) {
  std::array<char, kReplyLimit> reply{};
  // A reply that has not come within the limit is taken as none: the keep-alive goes on,
  // and its first failing resend ends the run.
  const std::size_t received = platform::ReceiveOnce(socket, reply, kConnectionWaitLimit);
  platform::WriteOut("\n");
  // Up to the first NUL, and never past what the receive delivered.
  const std::string_view text = TextBeforeNul(std::span{reply}.first(received));
  if (platform::OutIsTerminal()) {
    std::array<char, kReplyLimit * kMostShownPerByte> shown{};
    platform::WriteOut(TerminalSafeText(text, shown));
  } else {
    platform::WriteOut(text);
  }
  SayAndFlush("\n");
}

}  // namespace

ServiceAddress ResolveServiceAddress() {
  ServiceAddress service;
  service.family = kIpv4Family;
  service.port = {static_cast<std::uint8_t>(kServicePort >> 8U),
                  static_cast<std::uint8_t>(kServicePort & 0xFFU)};
  platform::Ipv4Addresses found{};
  if (platform::LookupIpv4(kServiceDomain, found) == 0) {
    platform::EndProcess(-2);
  }
  // The first, loopback or not: the service may well run on this machine.
  service.address = found.front();
  return service;
}

void RunExchange(UpdateRecord& record, OutputMode mode, const ServiceAddress& service) {
  WaitForRoutes(mode);
  SayIfVerbose(mode, "Establishing connection to VESNAL server.\n");
  const platform::SocketHandle socket = ConnectToService(service);
  SayIfVerbose(mode, "Sending new IP to VESNAL server.\n");
  SendMarkerAndRecord(socket, record);
  SayIfVerbose(mode, "Awaiting VESNAL server response.\n");
  if (mode != OutputMode::Quiet) {
    ShowReply(socket);
  }
  for (;;) {
    platform::SleepMilliseconds(kKeepAliveMilliseconds);
    SayIfVerbose(mode, "Sending IP Update.\n");
    SendRecord(socket, record);
  }
}

}  // namespace zonewarden
