// A stand-in for the update service on the loopback interface, for the demo and the
// end-to-end tests: it accepts one connection (or --connections N, one after another),
// records every byte it receives, answers once per connection, and can misbehave in the
// ways a real service or network does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

struct Settings {
  int port = 50;
  std::string capture;                     // every received byte, appended as it comes
  std::string arrivals;                    // per receive: bytes so far, monotonic microseconds
  std::string ready;                       // created once the service listens
  std::string reply = "Update accepted.";  // --reply-file replaces it
  long reply_after = 240;                  // bytes to receive before answering
  bool no_reply = false;
  int pieces = 1;                    // the reply in this many sends, 100 ms apart
  std::string after_reply = "keep";  // keep | close | reset
  long close_at = -1;                // close once this many bytes have come, unanswered
  long reset_at = -1;                // reset once this many bytes have come, unanswered
  long exit_after = -1;              // stop once this many bytes have come
  long stop_reading_at = -1;         // read no more once this many bytes have come
  bool show = false;                 // print each record, password masked
  std::string stamp;                 // gets the wall-clock microseconds of exit_after
  int connections = 1;               // served in turn, their bytes in one capture
  bool silent_udp = false;           // a UDP socket on the port that takes and never answers
};

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "loopback-service: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: loopback-service [--port N] [--capture FILE] [--arrivals FILE] [--ready FILE]\n"
      "         [--reply-file FILE] [--reply-after N] [--no-reply] [--pieces N]\n"
      "         [--after-reply keep|close|reset] [--close-at N] [--reset-at N] [--exit-after N]\n"
      "         [--stop-reading-at N] [--stamp FILE] [--show] [--connections N]\n"
      "       loopback-service --silent-udp [--port N] [--ready FILE]\n",
      stderr);
  std::exit(2);
}

Settings ParseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc)
        Usage();
      return argv[++i];
    };
    if (arg == "--port")
      s.port = std::atoi(value());
    else if (arg == "--capture")
      s.capture = value();
    else if (arg == "--arrivals")
      s.arrivals = value();
    else if (arg == "--ready")
      s.ready = value();
    else if (arg == "--reply-file") {
      std::ifstream in(value(), std::ios::binary);
      if (!in)
        Die("reply file");
      s.reply.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (arg == "--reply-after")
      s.reply_after = std::atol(value());
    else if (arg == "--no-reply")
      s.no_reply = true;
    else if (arg == "--pieces")
      s.pieces = std::max(1, std::atoi(value()));
    else if (arg == "--after-reply")
      s.after_reply = value();
    else if (arg == "--close-at")
      s.close_at = std::atol(value());
    else if (arg == "--reset-at")
      s.reset_at = std::atol(value());
    else if (arg == "--exit-after")
      s.exit_after = std::atol(value());
    else if (arg == "--stop-reading-at")
      s.stop_reading_at = std::atol(value());
    else if (arg == "--show")
      s.show = true;
    else if (arg == "--stamp")
      s.stamp = value();
    else if (arg == "--silent-udp")
      s.silent_udp = true;
    else if (arg == "--connections")
      s.connections = std::max(1, std::atoi(value()));
    else
      Usage();
  }
  return s;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string_view Field(std::string_view record, std::size_t offset, std::size_t width) {
  const std::string_view field = record.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

void ShowRecord(std::string_view record, long number) {
  const std::string_view password = Field(record, 20, 20);
  std::printf("service: record %ld (%s), 120 bytes\n", number,
              number == 1   ? "the marker"
              : number == 2 ? "the update"
                            : "a resend");
  std::printf("  username  \"%s\"\n", Printable(Field(record, 0, 20)).c_str());
  std::printf("  password  %s (%zu characters, masked)\n",
              std::string(password.size(), '*').c_str(), password.size());
  std::printf("  ip        \"%s\"\n", Printable(Field(record, 40, 16)).c_str());
  std::printf("  domain    \"%s\"\n", Printable(Field(record, 56, 64)).c_str());
  std::fflush(stdout);
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void Reply(int fd, const Settings& s) {
  const std::size_t piece = (s.reply.size() + static_cast<std::size_t>(s.pieces) - 1) /
                            static_cast<std::size_t>(s.pieces);
  for (std::size_t at = 0; at < s.reply.size(); at += piece) {
    if (at > 0) {
      const timespec pause{0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    SendAll(fd, std::string_view(s.reply).substr(at, piece));
  }
  if (s.show) {
    std::printf("service: replied \"%s\"\n", Printable(s.reply).c_str());
    std::fflush(stdout);
  }
}

void Reset(int fd) {
  const linger abort_on_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

// One connection, until it ends or the settings end it; true while fd is still open.
bool Serve(int fd, const Settings& s, std::FILE* capture, std::FILE* arrivals) {
  std::string received;
  bool replied = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    const std::size_t before = received.size();
    received.append(buffer, static_cast<std::size_t>(got));
    if (capture != nullptr) {
      std::fwrite(buffer, 1, static_cast<std::size_t>(got), capture);
      std::fflush(capture);
    }
    if (arrivals != nullptr) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(arrivals, "%zu %ld\n", received.size(),
                   now.tv_sec * 1000000L + now.tv_nsec / 1000);
      std::fflush(arrivals);
    }
    if (s.show) {
      for (std::size_t end = (before / 120 + 1) * 120; end <= received.size(); end += 120) {
        ShowRecord(std::string_view(received).substr(end - 120, 120), static_cast<long>(end / 120));
      }
    }
    const auto count = static_cast<long>(received.size());
    if (s.close_at >= 0 && count >= s.close_at) {
      close(fd);
      return false;
    }
    if (s.reset_at >= 0 && count >= s.reset_at) {
      Reset(fd);
      return false;
    }
    if (!replied && !s.no_reply && count >= s.reply_after) {
      replied = true;
      Reply(fd, s);
      if (s.after_reply == "close") {
        close(fd);
        return false;
      }
      if (s.after_reply == "reset") {
        // A moment first, so that the client's receive has the reply: a reset that comes
        // with the reply may fail the receive instead (wine's does), and the reset is to
        // meet the client's next resend, 300 s later on its clock (0.3 s under the fast one).
        const timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        Reset(fd);
        return false;
      }
    }
    // A hung service whose system still takes the connection's bytes until its buffers
    // are full, and then holds the sender's window at zero.
    if (s.stop_reading_at >= 0 && count >= s.stop_reading_at) {
      for (;;) pause();
    }
    if (s.exit_after >= 0 && count >= s.exit_after) {
      if (!s.stamp.empty()) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::ofstream{s.stamp} << now.tv_sec * 1000000L + now.tv_nsec / 1000 << "\n";
      }
      break;
    }
  }
  return true;
}

}  // namespace

void BindToLoopback(int fd, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    Die("bind");
}

// A name server that takes every query and never answers: the queries wait unread in its
// socket's buffer, and no refusal comes back to end the asker's wait.
[[noreturn]] void SwallowUdp(const Settings& s) {
  const int swallower = socket(AF_INET, SOCK_DGRAM, 0);
  if (swallower < 0)
    Die("socket");
  BindToLoopback(swallower, s.port);
  if (!s.ready.empty())
    std::ofstream{s.ready} << "listening\n";
  for (;;) pause();
}

int main(int argc, char** argv) {
  const Settings s = ParseArguments(argc, argv);
  if (s.silent_udp)
    SwallowUdp(s);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0)
    Die("socket");
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  BindToLoopback(listener, s.port);
  if (listen(listener, 4) != 0)
    Die("listen");
  if (!s.ready.empty())
    std::ofstream{s.ready} << "listening\n";

  std::FILE* capture = nullptr;
  std::FILE* arrivals = nullptr;
  for (int connection = 0; connection < s.connections; ++connection) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      Die("accept");
    // Made at the first connection, so that their absence tells that none came.
    if (connection == 0) {
      capture = s.capture.empty() ? nullptr : std::fopen(s.capture.c_str(), "wb");
      arrivals = s.arrivals.empty() ? nullptr : std::fopen(s.arrivals.c_str(), "w");
    }
    if (Serve(fd, s, capture, arrivals))
      close(fd);
  }
  if (capture != nullptr)
    std::fclose(capture);
  if (arrivals != nullptr)
    std::fclose(arrivals);
  return 0;
}
