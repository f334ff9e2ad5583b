#pragma once

// A stand-in for the OS layer, linked into the unit tests in place of the real one. It
// plays the network, the clock and the console from a World the test sets up, records
// every call in order, turns the process exit into an exception and can stop the
// endless resend loop after a given number of keep-alive sleeps.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/platform.h"

namespace zonewarden::fake {

struct ProcessExit {
  int status;
};

// Thrown from a sleep to stand for the process being stopped from outside.
struct StoppedFromOutside {};

struct World {
  // What the system answers: the service domain and the host's own name resolve, each to
  // its list of addresses in the lookup's order.
  std::map<std::string, std::vector<platform::Ipv4Octets>> hosts{{kServiceDomain, {{192, 0, 2, 7}}},
                                                                 {"testbox", {{10, 1, 2, 3}}}};
  std::optional<std::string> host_name = std::string{"testbox"};
  bool socket_fails = false;
  bool connect_fails = false;
  std::optional<std::size_t> failing_send;  // which send fails (0: the marker), if any
  std::string error_text = "Connection refused";
  std::string reply = "OK";
  bool reply_times_out = false;  // nothing comes within the receive's limit
  bool out_is_terminal = false;
  std::optional<std::string> settings_file;  // nullopt: missing
  bool settings_read_fails = false;
  int keep_alive_sleeps_before_stop = 2;

  // What the program did, in order: "startup", "lookup NAME", "hostname", "socket", "connect",
  // "send", "receive", "close", "sleep MS", "flush", "read PATH", "exit STATUS".
  std::vector<std::string> calls;
  std::vector<std::string> sends;  // the sends that went out
  std::string out;                 // what reached standard output
  std::string out_pending;         // written but not flushed yet
  std::string err;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::uint32_t> send_limits;      // the time each send may take
  std::vector<std::uint32_t> receive_limits;   // the time the receive may wait
  std::vector<std::size_t> system_overwrites;  // arguments emptied in the system's copy
  // The argument words back to back, each with its NUL, as exec lays them out and Linux's
  // process list reads them.
  std::string argument_area;
  platform::Ipv4SocketAddress connected{};
};

// The world of the current test, fresh for each one.
World& TheWorld();
void ResetWorld();

// Runs the program with words as its arguments (the program's name first), laid out in
// the world's argument_area, where the caller sees what the run did to them. The exit
// status, or nullopt when the run was stopped in its resend loop; throws
// std::logic_error if the run returns.
std::optional<int> RunWithArguments(const std::vector<std::string>& words);

}  // namespace zonewarden::fake
