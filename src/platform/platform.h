#pragma once

// The thin layer over the operating system. Only the files of this folder include OS
// headers; the rest of the program reaches the system through these calls alone, so this
// header carries no type of any one system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zonewarden::platform {

using Ipv4Octets = std::array<std::uint8_t, 4>;  // network byte order
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// An IPv4 endpoint in the 16-byte socket-address layout of the BSD interface; the layer
// copies each field into the system's own socket address.
struct Ipv4SocketAddress {
  std::uint16_t family = 0;            // 2 for IPv4
  std::array<std::uint8_t, 2> port{};  // network byte order
  Ipv4Octets address{};
  std::array<std::uint8_t, 8> rest{};
};
static_assert(sizeof(Ipv4SocketAddress) == 16);

// Room for the longest host name any supported system hands out, with its NUL.
inline constexpr std::size_t kHostNameRoom = 256;

// Readies the process before anything else: whatever the system needs before its first
// name lookup, and the console as a long-running network program needs it.
void StartUp();

// Room for the addresses of one name lookup; a name with more gives its first ones.
inline constexpr std::size_t kMostAddresses = 16;
using Ipv4Addresses = std::array<Ipv4Octets, kMostAddresses>;

// Says of an address whether a lookup passes it over.
using AddressTest = bool (*)(const Ipv4Octets& address);

// The IPv4 addresses the system's host-name lookup gives for name, in the lookup's order,
// into found; how many there are (0: the name does not resolve). Those that passed_over
// holds for are left out before the room is counted, so that no number of them can crowd
// out one behind them. Which of the others to use is the caller's choice.
std::size_t LookupIpv4(const char* name, Ipv4Addresses& found, AddressTest passed_over = nullptr);

// The local host's own name, NUL-terminated; false when the system can't tell it or it
// doesn't fit.
bool LocalHostName(std::span<char, kHostNameRoom> name);

// A TCP stream socket over IPv4, or kNoSocket.
SocketHandle OpenStreamSocket();

// Connects to the endpoint; blocks until the connection stands or has failed.
bool Connect(SocketHandle socket, const Ipv4SocketAddress& peer);

// Sends all of bytes, resuming after short or interrupted sends, until they are out or
// the connection fails. Bytes still waiting to go when limit_milliseconds have passed (a
// peer that has stopped reading) fail the send with the system's error for a timeout.
// False when it failed, with the system's error left for LastErrorText.
[[nodiscard]] bool SendAll(SocketHandle socket, std::span<const char> bytes,
                           std::uint32_t limit_milliseconds);

// One receive into buffer, waiting at most limit_milliseconds for it; the number of bytes
// it delivered, 0 on failure, at the end of the connection or when nothing came in time.
std::size_t ReceiveOnce(SocketHandle socket, std::span<char> buffer,
                        std::uint32_t limit_milliseconds);

void CloseSocket(SocketHandle socket);

// Sleeps the full time, even when a signal interrupts the wait.
void SleepMilliseconds(std::uint32_t milliseconds);

// Ends the process through the normal exit, which flushes both console streams.
[[noreturn]] void EndProcess(int status);

// Takes argument index (0: the program's name) out of the copy of the command line that
// the system keeps apart from argv, where process viewers read it, leaving neither it nor
// its length; argv itself is the caller's to empty. Nothing to do where argv is the
// system's only copy.
void OverwriteSystemArgument(std::size_t index);

// The system's message text for the error of the call that failed last.
const char* LastErrorText();

// Standard output as the C library buffers it: line by line on a terminal, in blocks
// into a file or a pipe, until FlushOut. The error stream goes out at once.
void WriteOut(std::string_view text);
void FlushOut();
void WriteErr(std::string_view text);

// Whether standard output is a terminal (a console), where text from the network must not
// reach as it is.
bool OutIsTerminal();

// The file's first bytes, up to buffer.size(): at least up to and including its first
// line feed (or its end), and never waiting for a byte behind that line feed, so a pipe
// or a terminal gives its first line as soon as the line is in. Closes the file again;
// nullopt when it can't be opened or a read fails.
std::optional<std::size_t> ReadFileStart(const char* path, std::span<char> buffer);

}  // namespace zonewarden::platform
