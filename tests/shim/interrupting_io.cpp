// Preloaded into the real program by an end-to-end case, to give its OS layer the system
// calls a busy or signalled system gives: every other call of send, recv, read and
// nanosleep fails with EINTR before it does anything (a sleep after part of its time),
// and every send and read moves at most a few bytes. The program must still put every
// record out whole, read its settings file whole and sleep its full time.

// Fortified headers define read and recv inline; the shim must define them itself.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

bool send_interrupted = false;
bool recv_interrupted = false;
bool read_interrupted = false;
bool sleep_interrupted = false;

ssize_t ShortRead(int fd, void* buffer, std::size_t count) {
  if (Interrupt(read_interrupted)) {
    return -1;
  }
  static const auto next = Next<ssize_t (*)(int, void*, std::size_t)>("read");
  return next(fd, buffer, std::min(count, kMostPerRead));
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
  static const auto next = Next<ssize_t (*)(int, const void*, std::size_t, int)>("send");
  return next(fd, bytes, std::min(count, kMostPerSend), flags);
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
