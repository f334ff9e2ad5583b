// The OS layer on POSIX systems (Linux, the BSDs, macOS).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/bsd_sockets.h"
#include "platform/platform.h"

namespace zonewarden::platform {

namespace {

// A send never blocks: the layer waits on the socket itself, up to its limit. Linux and
// most BSDs refuse SIGPIPE per call; macOS only per socket (SO_NOSIGPIPE).
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

int Descriptor(SocketHandle socket) { return static_cast<int>(socket); }

// Repeats a system call that a signal interrupted before it did anything.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

struct Transferred {
  std::size_t bytes = 0;
  bool failed = false;
};

// Moves all of bytes through call (a read of the rest), retrying after a signal and
// resuming after a short transfer, as netcat's atomicio does. Stops early at the end
// of the data (a result of 0), at a failure, or when call says it has enough.
template <typename Byte, typename Call>
Transferred TransferAll(std::span<Byte> bytes, Call call) {
  Transferred done;
  while (done.bytes < bytes.size()) {
    const ssize_t moved = RetryInterrupted([&] { return call(bytes.subspan(done.bytes)); });
    if (moved <= 0) {
      done.failed = moved < 0;
      break;
    }
    done.bytes += static_cast<std::size_t>(moved);
  }
  return done;
}

// Milliseconds on the system's clock that only goes forward, whatever is done to the
// time of day.
std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
         static_cast<std::uint64_t>(now.tv_nsec / 1000000L);
}

// Waits until the socket is ready for events (or has failed: the call that follows says
// how), retrying after a signal with the time that is left. False once the deadline
// passes, with ETIMEDOUT, or when the wait itself fails.
bool WaitUntilReady(int descriptor, short events, std::uint64_t deadline) {
  for (;;) {
    const std::uint64_t now = MonotonicMilliseconds();
    if (now >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd entry{descriptor, events, 0};
    const auto wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
    const int ready = poll(&entry, 1, wait);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// A call that moved nothing for a reason that passes: a signal, or readiness that was gone
// again by the time of the call.
bool WorthRetrying(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// A descriptor left closed by whoever started the program would be taken by the first
// file or socket opened, and the console's output would go there: into the connection.
void OpenClosedStandardDescriptors() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (fcntl(standard, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // open takes the lowest free descriptor, which is this one.
    const int null_device = open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_device >= 0 && null_device != standard) {
      close(null_device);
    }
  }
}

bool IsRegularFile(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void StartUp() {
  OpenClosedStandardDescriptors();
  // A log reader that goes away must not end the keep-alive: a write into a broken pipe
  // then fails like any other console write. So must a log file at its size limit
  // (ulimit -f). Ctrl+C and termination keep their defaults.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

std::size_t LookupIpv4(const char* name, Ipv4Addresses& found, AddressTest passed_over) {
  return bsd::Ipv4AddressesOf(name, found, passed_over);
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
  int descriptor = socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) {
    return kNoSocket;
  }
  // A standard descriptor that the start-up could not open on the null device (none in a
  // bare container's /dev) is free, and the socket gets it: the console would then write
  // into the connection. The socket moves above them; the console's writes then fail.
  if (descriptor <= STDERR_FILENO) {
    const int above = fcntl(descriptor, F_DUPFD, STDERR_FILENO + 1);
    const int error = errno;
    close(descriptor);
    if (above < 0) {
      errno = error;  // the report names why the move failed
      return kNoSocket;
    }
    descriptor = above;
  }
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return descriptor;
}

bool Connect(SocketHandle socket, const Ipv4SocketAddress& peer) {
  const sockaddr address = bsd::SocketAddressOf(peer);
  return connect(Descriptor(socket), &address, sizeof address) == 0;
}

// Each send takes only what fits at once; the layer waits on the socket only when nothing
// more fits, so that no call blocks past the deadline. The clock is read only once a wait
// is needed: a record that fits at once, as every keep-alive resend does, costs one call.
bool SendAll(SocketHandle socket, std::span<const char> bytes, std::uint32_t limit_milliseconds) {
  std::uint64_t deadline = 0;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t moved =
        send(Descriptor(socket), bytes.data() + sent, bytes.size() - sent, kSendFlags);
    if (moved > 0) {
      sent += static_cast<std::size_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    const bool room_may_come = moved == 0 || WorthRetrying(errno);
    if (room_may_come && deadline == 0) {
      deadline = MonotonicMilliseconds() + limit_milliseconds;
    }
    if (!room_may_come || !WaitUntilReady(Descriptor(socket), POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

std::size_t ReceiveOnce(SocketHandle socket, std::span<char> buffer,
                        std::uint32_t limit_milliseconds) {
  const std::uint64_t deadline = MonotonicMilliseconds() + limit_milliseconds;
  for (;;) {
    if (!WaitUntilReady(Descriptor(socket), POLLIN, deadline)) {
      return 0;
    }
    const ssize_t received = recv(Descriptor(socket), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received >= 0) {
      return static_cast<std::size_t>(received);
    }
    if (!WorthRetrying(errno)) {
      return 0;
    }
  }
}

void CloseSocket(SocketHandle socket) { close(Descriptor(socket)); }

// Whole seconds and the nanoseconds of the rest fit the fields where time_t and long have
// 32 bits (the 32-bit ARM and MIPS systems): the nanoseconds are reckoned from the
// remainder, never from the whole time.
static_assert(std::numeric_limits<std::uint32_t>::max() / 1000 <=
              static_cast<std::uintmax_t>(std::numeric_limits<time_t>::max()));
static_assert(999L * 1000000L <= std::numeric_limits<long>::max());

void SleepMilliseconds(std::uint32_t milliseconds) {
  timespec left{};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // An interrupted sleep goes on with the time it had left.
  static_cast<void>(RetryInterrupted([&] {
    const timespec wait = left;
    return nanosleep(&wait, &left);
  }));
}

// The process list reads argv itself, which the caller empties.
void OverwriteSystemArgument(std::size_t /*index*/) {}

const char* LastErrorText() { return std::strerror(errno); }

bool OutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::optional<std::size_t> ReadFileStart(const char* path, std::span<char> buffer) {
  // A terminal opened by a session leader (as a service manager or setsid starts the
  // program) would become its controlling terminal, whose hang-up ends the keep-alive.
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return std::nullopt;
  }
  // A pipe or a terminal is read a byte at a time, so that nothing behind the first line
  // is taken from it and no read waits for more once the line is in.
  const bool whole_reads = IsRegularFile(descriptor);
  const Transferred got = TransferAll(buffer, [&](std::span<char> rest) -> ssize_t {
    const std::size_t filled = buffer.size() - rest.size();
    if (!whole_reads && filled > 0 && buffer[filled - 1] == '\n') {
      return 0;
    }
    return read(descriptor, rest.data(), whole_reads ? rest.size() : 1);
  });
  close(descriptor);
  if (got.failed) {
    return std::nullopt;
  }
  return got.bytes;
}

}  // namespace zonewarden::platform
