// The OS layer on POSIX systems (Linux, the BSDs, macOS).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace zonewarden::platform {

namespace {

// Linux and most BSDs refuse SIGPIPE per call; macOS only per socket (SO_NOSIGPIPE).
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

int Descriptor(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

std::optional<Ipv4Octets> LookupIpv4(const char* name) {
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

bool LocalHostName(std::span<char, kHostNameRoom> name) {
  name.back() = '\0';
  // POSIX leaves a truncated name unterminated; a NUL before the last byte proves it whole.
  if (gethostname(name.data(), name.size() - 1) != 0) {
    return false;
  }
  return std::memchr(name.data(), '\0', name.size() - 1) != nullptr;
}

SocketHandle OpenStreamSocket() {
  const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) {
    return kNoSocket;
  }
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return descriptor;
}

bool ConnectIpv4(SocketHandle socket, const Ipv4Octets& address,
                 const std::array<std::uint8_t, 2>& port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  std::memcpy(&peer.sin_port, port.data(), port.size());
  std::memcpy(&peer.sin_addr, address.data(), address.size());
  sockaddr peer_as_generic{};
  static_assert(sizeof peer == sizeof peer_as_generic);
  std::memcpy(&peer_as_generic, &peer, sizeof peer);
  return connect(Descriptor(socket), &peer_as_generic, sizeof peer) == 0;
}

void SendAll(SocketHandle socket, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(Descriptor(socket), bytes.data(), bytes.size(), kSendFlags);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
}

std::size_t ReceiveOnce(SocketHandle socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t received = recv(Descriptor(socket), buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) {
      continue;
    }
    return received > 0 ? static_cast<std::size_t>(received) : 0;
  }
}

void CloseSocket(SocketHandle socket) { close(Descriptor(socket)); }

void SleepMilliseconds(std::uint32_t milliseconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  timespec left{};
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) {
    wait = left;
  }
}

void ExitProcess(int status) { std::exit(status); }

const char* LastErrorText() { return std::strerror(errno); }

// A console that can't be written to has nowhere to report it; the run goes on.
void WriteOut(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
}

void FlushOut() { static_cast<void>(std::fflush(stdout)); }

void WriteErr(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

std::optional<std::size_t> ReadFileStart(const char* path, std::span<char> buffer) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::size_t filled = 0;
  bool failed = false;
  while (filled < buffer.size()) {
    const std::span<char> rest = buffer.subspan(filled);
    const ssize_t got = read(descriptor, rest.data(), rest.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      failed = true;
    }
    if (got <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  close(descriptor);
  if (failed) {
    return std::nullopt;
  }
  return filled;
}

}  // namespace zonewarden::platform
