// The far side of a pseudo-terminal for the end-to-end tests: a terminal that is no
// process's controlling terminal, as a terminal the program opens as its settings file or
// writes its output to. What comes on standard input goes to the terminal as typed; what
// is written to the terminal goes to the capture file; the end of standard input hangs the
// terminal up, as a closed terminal window or a dropped line does.
//
//   terminal-peer --link PATH [--raw] [--capture FILE]
//
// PATH becomes a symbolic link to the terminal once it is ready. --raw: no line discipline,
// so the capture holds the bytes exactly as written.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "terminal-peer: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void Usage() {
  std::fputs("usage: terminal-peer --link PATH [--raw] [--capture FILE]\n", stderr);
  std::exit(2);
}

void WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* link = nullptr;
  const char* capture_path = nullptr;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--link" && i + 1 < argc)
      link = argv[++i];
    else if (arg == "--capture" && i + 1 < argc)
      capture_path = argv[++i];
    else if (arg == "--raw")
      raw = true;
    else
      Usage();
  }
  if (link == nullptr)
    Usage();

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    Die("posix_openpt");
  const char* name = ptsname(master);
  if (name == nullptr)
    Die("ptsname");
  // Held open here, so that the terminal stands before the program opens it and after
  // the program closes it; it never becomes this process's controlling terminal.
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0)
    Die("open the terminal");
  if (raw) {
    termios mode{};
    if (tcgetattr(slave, &mode) != 0)
      Die("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(slave, TCSANOW, &mode) != 0)
      Die("tcsetattr");
  }
  const int capture =
      capture_path == nullptr ? -1 : open(capture_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (capture_path != nullptr && capture < 0)
    Die("capture file");
  unlink(link);
  if (symlink(name, link) != 0)
    Die("symlink");

  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      Die("poll");
    }
    if (watched[1].revents & POLLIN) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0 && capture >= 0)
        WriteAll(capture, buffer, static_cast<std::size_t>(got));
    }
    if (watched[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0)
        break;
      WriteAll(master, buffer, static_cast<std::size_t>(got));
    }
  }
  // What the program wrote last is taken before the line goes.
  for (;;) {
    pollfd pending{master, POLLIN, 0};
    if (poll(&pending, 1, 0) <= 0 || !(pending.revents & POLLIN))
      break;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break;
    if (capture >= 0)
      WriteAll(capture, buffer, static_cast<std::size_t>(got));
  }
  unlink(link);
  // The hang-up: with the master side closed, the terminal's line is gone.
  close(master);
  return 0;
}
