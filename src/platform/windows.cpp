// The OS layer on Windows, over Winsock 2.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock's headers come before the rest of the system's.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/bsd_sockets.h"
#include "platform/command_line_words.h"
#include "platform/platform.h"

namespace zonewarden::platform {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Winsock takes a length as an int; a longer span goes in pieces.
int ChunkLength(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::array<char, 256> error_text{};

// The text of an error number that the system has no message for.
const char* NumberedErrorText(DWORD error) {
  constexpr std::string_view kLead = "Windows error ";
  std::copy(kLead.begin(), kLead.end(), error_text.begin());
  char* const digits = error_text.data() + kLead.size();
  // A DWORD has at most ten digits, far fewer than the room left.
  *std::to_chars(digits, error_text.data() + error_text.size() - 1, error).ptr = '\0';
  return error_text.data();
}

fd_set SetOf(SOCKET socket) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  return set;
}

// Waits until the socket is ready to send (or to receive), or has failed: the call that
// follows says how. False once the deadline (on the system's tick count, which no change
// of the time of day moves) passes, with WSAETIMEDOUT, or when the wait itself fails.
bool WaitUntilReady(SOCKET socket, bool to_send, ULONGLONG deadline) {
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
    const ULONGLONG left = deadline - now;
    fd_set ready = SetOf(socket);
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    const int count =
        select(0, to_send ? nullptr : &ready, to_send ? &ready : nullptr, nullptr, &wait);
    if (count > 0) {
      return true;
    }
    if (count == SOCKET_ERROR) {
      return false;
    }
  }
}

// The wide command line as the process's parameters hold it, with its count of bytes:
// what process viewers read. GCC takes the thread block's fixed address in the segment
// for an access through a null pointer (its bug 99578), hence the pragma.
UNICODE_STRING& CountedCommandLine() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  TEB* const thread = NtCurrentTeb();
#pragma GCC diagnostic pop
  return thread->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
}

}  // namespace

void StartUp() {
  // Every name lookup and socket call needs this first. Should it fail, they fail with
  // their own errors, which the program reports as it reports any other.
  WSADATA data{};
  static_cast<void>(WSAStartup(MAKEWORD(2, 2), &data));
  // The console streams stay in the C runtime's text mode: a newline reaches a file or a
  // pipe as CR LF, as every other console program's does there.
}

std::size_t LookupIpv4(const char* name, Ipv4Addresses& found, AddressTest passed_over) {
  return bsd::Ipv4AddressesOf(name, found, passed_over);
}

bool LocalHostName(std::span<char, kHostNameRoom> name) {
  name.back() = '\0';
  // Winsock refuses a name that does not fit, rather than cutting it.
  if (gethostname(name.data(), static_cast<int>(name.size() - 1)) != 0) {
    return false;
  }
  return std::memchr(name.data(), '\0', name.size() - 1) != nullptr;
}

SocketHandle OpenStreamSocket() {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return kNoSocket;
  }
  return static_cast<SocketHandle>(socket);
}

bool Connect(SocketHandle socket, const Ipv4SocketAddress& peer) {
  const sockaddr address = bsd::SocketAddressOf(peer);
  if (connect(Native(socket), &address, sizeof address) != 0) {
    return false;
  }
  // Winsock has no flag for one send or receive that must not block: from here on every
  // call on the connection returns at once, and the waits are the layer's own, each with
  // its limit.
  u_long non_blocking = 1;
  return ioctlsocket(Native(socket), FIONBIO, &non_blocking) == 0;
}

bool SendAll(SocketHandle socket, std::span<const char> bytes, std::uint32_t limit_milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + limit_milliseconds;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The layer waits on the socket only when nothing more fits.
    const int moved =
        send(Native(socket), bytes.data() + sent, ChunkLength(bytes.size() - sent), 0);
    if (moved > 0) {
      sent += static_cast<std::size_t>(moved);
      continue;
    }
    const bool room_may_come = moved < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    if (!room_may_come || !WaitUntilReady(Native(socket), true, deadline)) {
      return false;
    }
  }
  return true;
}

std::size_t ReceiveOnce(SocketHandle socket, std::span<char> buffer,
                        std::uint32_t limit_milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + limit_milliseconds;
  for (;;) {
    if (!WaitUntilReady(Native(socket), false, deadline)) {
      return 0;
    }
    const int received = recv(Native(socket), buffer.data(), ChunkLength(buffer.size()), 0);
    if (received >= 0) {
      return static_cast<std::size_t>(received);
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      return 0;
    }
  }
}

void CloseSocket(SocketHandle socket) { closesocket(Native(socket)); }

// Sleep is never cut short: no wait of this program is alertable.
void SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

void OverwriteSystemArgument(std::size_t index) {
  // Process viewers read the wide copy the system keeps of the command line, in the
  // process's parameters, as far as its count of bytes goes: the count shrinks with the
  // line, or the freed NULs would still tell the word's length. The narrow copy is its
  // conversion, which the C runtime split into argv.
  wchar_t* const wide = GetCommandLineW();
  if (wide != nullptr) {
    const std::size_t left =
        RemoveCommandLineWord(std::span<wchar_t>{wide, std::wcslen(wide)}, index);
    UNICODE_STRING& counted = CountedCommandLine();
    if (counted.Buffer == wide) {
      counted.Length = static_cast<USHORT>(left * sizeof(wchar_t));
    }
  }
  char* const narrow = GetCommandLineA();
  if (narrow != nullptr) {
    RemoveCommandLineWord(std::span<char>{narrow, std::strlen(narrow)}, index);
  }
}

const char* LastErrorText() {
  // Only socket calls report errors, and their error is Winsock's.
  const auto error = static_cast<DWORD>(WSAGetLastError());
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     error_text.data(), static_cast<DWORD>(error_text.size()), nullptr);
  if (length == 0) {
    return NumberedErrorText(error);
  }
  // The message is one line on the console: its own line breaks go, its full stop stays.
  std::span<char> text{error_text.data(), length};
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.back() = '\0';
    text = text.first(text.size() - 1);
  }
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return error_text.data();
}

// A console, not a file or a pipe: only a console has a console mode.
bool OutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::optional<std::size_t> ReadFileStart(const char* path, std::span<char> buffer) {
  // Binary reads: the core applies the text-mode rules itself, alike on every system.
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  // A pipe or a console: a byte at a time, so that nothing behind the first line is
  // taken from it and no read waits for more once the line is in.
  const bool whole_reads = GetFileType(file) == FILE_TYPE_DISK;
  std::size_t filled = 0;
  bool failed = false;
  while (filled < buffer.size()) {
    if (!whole_reads && filled > 0 && buffer[filled - 1] == '\n') {
      break;
    }
    const DWORD wanted =
        whole_reads ? static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, MAXDWORD))
                    : 1;
    DWORD got = 0;
    if (ReadFile(file, buffer.data() + filled, wanted, &got, nullptr) == 0) {
      // A pipe whose writer has closed it ends like a file.
      failed = GetLastError() != ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) {
      break;
    }
    filled += got;
  }
  CloseHandle(file);
  if (failed) {
    return std::nullopt;
  }
  return filled;
}

}  // namespace zonewarden::platform
