// One signed update sent to a name server and its answer read, as the update service does
// it, for the live tests against named and knotd:
//   dns_update_probe SERVER PORT ZONE NAME ADDRESS TTL KEYFILE [WAIT_MS]
// Prints the outcome's text. Exits 0 when the update is accepted, 1 when it is refused,
// 2 when no answer comes within WAIT_MS (5000), 3 when it can't be sent at all.
//
// The socket is not connected, as the service's is not: a port with no server behind it
// gives no error, only silence, and datagrams from elsewhere are read and passed over.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "zonewardend/dns_update.h"
#include "zonewardend/tsig_key.h"

namespace {

constexpr int kAccepted = 0;
constexpr int kRefused = 1;
constexpr int kNoAnswer = 2;
constexpr int kCantSend = 3;

template <typename Number>
bool ReadNumber(const char* text, Number& number) {
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  return error == std::errc{} && end == view.data() + view.size();
}

std::int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool SameSender(const sockaddr_in& from, const sockaddr_in& server) {
  return from.sin_family == AF_INET && from.sin_port == server.sin_port &&
         from.sin_addr.s_addr == server.sin_addr.s_addr;
}

// Waits for the answer until wait_ms pass; datagrams that are not it are reported on
// standard error and the wait goes on.
zonewardend::Answer AwaitAnswer(int fd, const sockaddr_in& server,
                                const zonewardend::UpdateRequest& request, int wait_ms) {
  const std::int64_t deadline = NowMilliseconds() + wait_ms;
  std::array<std::uint8_t, 65535> buffer{};
  std::array<char, 128> text{};
  for (std::int64_t left = wait_ms; left > 0; left = deadline - NowMilliseconds()) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left));
    if (ready == -1 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      break;
    }
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0 || !SameSender(from, server)) {
      continue;
    }
    const zonewardend::Answer answer = zonewardend::ReadAnswer(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), request);
    if (answer.kind != zonewardend::AnswerKind::kNotOurs) {
      return answer;
    }
    zonewardend::DescribeAnswer(answer, text);
    std::fprintf(stderr, "dns_update_probe: passed over: %s\n", text.data());
  }
  zonewardend::Answer none;
  none.kind = zonewardend::AnswerKind::kNoAnswer;
  return none;
}

int Usage() {
  std::fprintf(stderr,
               "usage: dns_update_probe SERVER PORT ZONE NAME ADDRESS TTL KEYFILE [WAIT_MS]\n");
  return kCantSend;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    return Usage();
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  std::uint16_t port = 0;
  std::uint32_t ttl = 0;
  int wait_ms = 5000;
  if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1 || !ReadNumber(argv[2], port) ||
      !ReadNumber(argv[6], ttl) || (argc == 9 && (!ReadNumber(argv[8], wait_ms) || wait_ms < 0))) {
    return Usage();
  }
  server.sin_port = htons(port);

  zonewardend::TsigKey key;
  zonewardend::KeyFileError key_error;
  if (!zonewardend::ReadTsigKeyFile(argv[7], key, key_error)) {
    std::fprintf(stderr, "dns_update_probe: %s:%d: %s\n", argv[7], key_error.line,
                 key_error.text.data());
    return kCantSend;
  }
  std::uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != sizeof id) {
    std::perror("dns_update_probe: getrandom");
    return kCantSend;
  }
  const zonewardend::AddressChange change{argv[3], argv[4], argv[5], ttl};
  static zonewardend::UpdateRequest request;
  zonewardend::BuildError build_error;
  if (!zonewardend::BuildAddressUpdate(change, key, id, request, build_error)) {
    std::fprintf(stderr, "dns_update_probe: %s\n", build_error.text.data());
    return kCantSend;
  }
  zonewardend::WipeTsigKey(key);

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1 ||
      sendto(fd, request.wire.data(), request.length, 0, reinterpret_cast<const sockaddr*>(&server),
             sizeof server) != static_cast<ssize_t>(request.length)) {
    std::perror("dns_update_probe: send");
    return kCantSend;
  }
  const zonewardend::Answer answer = AwaitAnswer(fd, server, request, wait_ms);
  close(fd);
  std::array<char, 128> text{};
  zonewardend::DescribeAnswer(answer, text);
  std::printf("%s\n", text.data());
  switch (answer.kind) {
    case zonewardend::AnswerKind::kAccepted:
      return kAccepted;
    case zonewardend::AnswerKind::kRefused:
      return kRefused;
    default:
      return kNoAnswer;
  }
}
