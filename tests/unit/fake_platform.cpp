/*
 * Answers the program's system calls from one shared World and writes most of them into its call
 * list, so that a test can compare their order. RunWithArguments lays out the words, enters the
 * program and turns the exception that ends the run into a status or nullopt. The World outlives a
 * run, so ResetWorld has to come before each test, or calls, sends and the sleep countdown carry
 * over.
 */
#include "fake_platform.h"

#include <algorithm>

#include "invocation/invocation.h"
#include "update_client/exchange.h"

namespace zonewarden::fake {

namespace {

World world;
constexpr platform::SocketHandle kTheSocket = 7;

void Note(std::string call) { world.calls.push_back(std::move(call)); }

}  // namespace

World& TheWorld() { return world; }
void ResetWorld() { world = World{}; }

std::optional<int> RunWithArguments(const std::vector<std::string>& words) {
  world.argument_area.clear();
  for (const auto& word : words) {
    world.argument_area += word;
    world.argument_area += '\0';
  }
  std::vector<char*> pointers;
  // Pointers are taken only once the area is complete, because appending may move the string's
  // storage. The program gets pointers into this very buffer, so its changes to the words show up
  // in argument_area.
  char* at = world.argument_area.data();
  for (const auto& word : words) {
    pointers.push_back(at);
    at += word.size() + 1;
  }
  try {
    RunProgram(pointers);
  } catch (const ProcessExit& exit) {
    return exit.status;
  } catch (const StoppedFromOutside&) {
    return std::nullopt;
  }
  // Reached only if RunProgram returns normally; both expected endings leave through an exception.
  throw std::logic_error("the program's entry returned");
}

}  // namespace zonewarden::fake

namespace zonewarden::platform {

using fake::world;

void StartUp() { fake::Note("startup"); }

std::size_t LookupIpv4(const char* name, Ipv4Addresses& found, AddressTest passed_over) {
  fake::Note(std::string{"lookup "} + name);
  const auto host = world.hosts.find(name);
  if (host == world.hosts.end()) {
    return 0;
  }
  // As the real lookup: the addresses passed over take no room.
  std::size_t count = 0;
  for (const Ipv4Octets& address : host->second) {
    // A full result array ends the search, but an address that is passed over uses no slot. With
    // room for two, a skipped address followed by two accepted ones still yields both.
    if (count == found.size()) {
      break;
    }
    if (passed_over == nullptr || !passed_over(address)) {
      found[count++] = address;
    }
  }
  return count;
}

bool LocalHostName(std::span<char, kHostNameRoom> name) {
  fake::Note("hostname");
  // A name as long as the room is refused, since the NUL needs a byte too.
  if (!world.host_name || world.host_name->size() >= name.size()) {
    return false;
  }
  std::copy(world.host_name->begin(), world.host_name->end(), name.begin());
  name[world.host_name->size()] = '\0';
  return true;
}

SocketHandle OpenStreamSocket() {
  fake::Note("socket");
  return world.socket_fails ? kNoSocket : fake::kTheSocket;
}

bool Connect(SocketHandle socket, const Ipv4SocketAddress& peer) {
  fake::Note("connect");
  if (socket != fake::kTheSocket) {
    return false;
  }
  world.connected = peer;
  return !world.connect_fails;
}

bool SendAll(SocketHandle socket, std::span<const char> bytes, std::uint32_t limit_milliseconds) {
  fake::Note("send");
  world.send_limits.push_back(limit_milliseconds);
  // The number of sends that went out is also the index of the current one, so failing_send 0 hits
  // the first. A failed send is not stored, but its call and limit already are.
  if (socket != fake::kTheSocket || world.failing_send == world.sends.size()) {
    return false;
  }
  world.sends.emplace_back(bytes.begin(), bytes.end());
  return true;
}

std::size_t ReceiveOnce(SocketHandle socket, std::span<char> buffer,
                        std::uint32_t limit_milliseconds) {
  fake::Note("receive");
  world.receive_limits.push_back(limit_milliseconds);
  if (socket != fake::kTheSocket || world.reply_times_out) {
    return 0;
  }
  // Whatever exceeds the buffer is dropped, and the reply is not used up: a second receive would
  // get the same bytes.
  const std::size_t delivered = std::min(buffer.size(), world.reply.size());
  std::copy_n(world.reply.begin(), delivered, buffer.begin());
  return delivered;
}

void CloseSocket(SocketHandle /*socket*/) { fake::Note("close"); }

void SleepMilliseconds(std::uint32_t milliseconds) {
  fake::Note("sleep " + std::to_string(milliseconds));
  world.sleeps.push_back(milliseconds);
  // Sleeps of another length leave the countdown alone. Starting at 2 it goes to 1, 0 and -1, so
  // the third keep-alive sleep throws, after two resends.
  if (milliseconds == kKeepAliveMilliseconds && --world.keep_alive_sleeps_before_stop < 0) {
    throw fake::StoppedFromOutside{};
  }
}

void EndProcess(int status) {
  // The normal exit flushes standard output.
  world.out += world.out_pending;
  world.out_pending.clear();
  fake::Note("exit " + std::to_string(status));
  throw fake::ProcessExit{status};
}

void OverwriteSystemArgument(std::size_t index) { world.system_overwrites.push_back(index); }

const char* LastErrorText() { return world.error_text.c_str(); }

void WriteOut(std::string_view text) { world.out_pending += text; }

void FlushOut() {
  fake::Note("flush");
  world.out += world.out_pending;
  world.out_pending.clear();
}

void WriteErr(std::string_view text) { world.err += text; }

bool OutIsTerminal() { return world.out_is_terminal; }

std::optional<std::size_t> ReadFileStart(const char* path, std::span<char> buffer) {
  fake::Note(std::string{"read "} + path);
  if (!world.settings_file || world.settings_read_fails) {
    return std::nullopt;
  }
  // A file longer than the buffer yields its first part, with no sign that more follows.
  const std::size_t filled = std::min(buffer.size(), world.settings_file->size());
  std::copy_n(world.settings_file->begin(), filled, buffer.begin());
  return filled;
}

}  // namespace zonewarden::platform
