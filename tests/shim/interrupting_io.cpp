// Preloaded into the real program by an end-to-end case, to give its OS layer the system
// calls a busy or signalled system gives: every other call of send, recv, read, poll and
// nanosleep fails with EINTR before it does anything (a sleep after part of its time),
// and every send and read moves at most a few bytes. The program must still put every
// record out whole, read its settings file whole and sleep its full time.
//
// And the calls a failing system gives: with ZW_SHIM_SEND_FAILS_AFTER=N the sends fail
// with ECONNRESET once N bytes have gone, with ZW_SHIM_READ_FAILS_AFTER=N the reads fail
// with EIO once N bytes have come. The program must report the send, and take the file
// for unreadable, never for the part that came.

// Fortified headers define read and recv inline; the shim must define them itself.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

constexpr std::size_t kMostPerSend = 7;
constexpr std::size_t kMostPerRead = 3;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True on every other call of the same kind: that call is interrupted.
bool Interrupt(bool& last) {
  last = !last;
  if (last) {
    errno = EINTR;
  }
  return last;
}

// The bytes after which the calls of a kind fail for good; -1: never.
long FailsAfter(const char* name) {
  const char* const value = std::getenv(name);
  return value == nullptr ? -1 : std::atol(value);
}

// Cuts count so that the call stops at the failure's byte; false once the failure is due.
bool BeforeFailure(const char* name, long moved_so_far, std::size_t& count, int error) {
  const long limit = FailsAfter(name);
  if (limit < 0) {
    return true;
  }
  if (moved_so_far >= limit) {
    errno = error;
    return false;
  }
  count = std::min(count, static_cast<std::size_t>(limit - moved_so_far));
  return true;
}

long sent_so_far = 0;
long read_so_far = 0;

bool send_interrupted = false;
bool recv_interrupted = false;
bool read_interrupted = false;
bool sleep_interrupted = false;
bool poll_interrupted = false;

ssize_t ShortRead(int fd, void* buffer, std::size_t count) {
  if (Interrupt(read_interrupted)) {
    return -1;
  }
  count = std::min(count, kMostPerRead);
  if (!BeforeFailure("ZW_SHIM_READ_FAILS_AFTER", read_so_far, count, EIO)) {
    return -1;
  }
  static const auto next = Next<ssize_t (*)(int, void*, std::size_t)>("read");
  const ssize_t got = next(fd, buffer, count);
  read_so_far += got > 0 ? got : 0;
  return got;
}

ssize_t InterruptedRecv(int fd, void* buffer, std::size_t count, int flags) {
  if (Interrupt(recv_interrupted)) {
    return -1;
  }
  static const auto next = Next<ssize_t (*)(int, void*, std::size_t, int)>("recv");
  return next(fd, buffer, count, flags);
}

}  // namespace

extern "C" {

ssize_t send(int fd, const void* bytes, std::size_t count, int flags) {
  if (Interrupt(send_interrupted)) {
    return -1;
  }
  count = std::min(count, kMostPerSend);
  if (!BeforeFailure("ZW_SHIM_SEND_FAILS_AFTER", sent_so_far, count, ECONNRESET)) {
    return -1;
  }
  static const auto next = Next<ssize_t (*)(int, const void*, std::size_t, int)>("send");
  const ssize_t sent = next(fd, bytes, count, flags);
  sent_so_far += sent > 0 ? sent : 0;
  return sent;
}

int poll(pollfd* entries, nfds_t count, int timeout) {
  if (Interrupt(poll_interrupted)) {
    return -1;
  }
  static const auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  return next(entries, count, timeout);
}

ssize_t recv(int fd, void* buffer, std::size_t count, int flags) {
  return InterruptedRecv(fd, buffer, count, flags);
}

ssize_t __recv_chk(int fd, void* buffer, std::size_t count, std::size_t /*room*/, int flags) {
  return InterruptedRecv(fd, buffer, count, flags);
}

ssize_t read(int fd, void* buffer, std::size_t count) { return ShortRead(fd, buffer, count); }

ssize_t __read_chk(int fd, void* buffer, std::size_t count, std::size_t /*room*/) {
  return ShortRead(fd, buffer, count);
}

// Sleeps half the time asked, then reports the interruption with the other half left.
int nanosleep(const timespec* wait, timespec* left) {
  static const auto next = Next<int (*)(const timespec*, timespec*)>("nanosleep");
  if (!Interrupt(sleep_interrupted)) {
    return next(wait, left);
  }
  // Nanoseconds in 64 bits: a 300-second wait overflows a 32-bit long (armhf).
  constexpr std::int64_t kPerSecond = 1000000000;
  const std::int64_t total = static_cast<std::int64_t>(wait->tv_sec) * kPerSecond + wait->tv_nsec;
  const timespec half{static_cast<time_t>(total / 2 / kPerSecond),
                      static_cast<long>(total / 2 % kPerSecond)};
  next(&half, nullptr);
  if (left != nullptr) {
    const std::int64_t rest = total - total / 2;
    *left = timespec{static_cast<time_t>(rest / kPerSecond), static_cast<long>(rest % kPerSecond)};
  }
  errno = EINTR;
  return -1;
}

}  // extern "C"
