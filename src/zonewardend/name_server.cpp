#include "zonewardend/name_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zonewardend {

namespace {

// A lost datagram costs one resend a second into the update's time, not the whole time.
constexpr Millis kResendAfter = 1000;

// Updates in flight at once; the rest wait their turn in order. After a restart every
// client's first record comes within minutes, and as many datagrams at once would
// overflow the name server's socket: it would drop most, and they would end in dnserr.
// A name server takes hundreds to thousands a second, so the wait is short, and the
// answer to each comes well within the settings' update-timeout even on a busy machine.
constexpr std::size_t kMostUpdatesInFlight = 64;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

SocketAddress ToSocketAddress(const Endpoint& endpoint) {
  SocketAddress out;
  if (endpoint.address.family == IpFamily::kV4) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(endpoint.port);
    std::memcpy(&v4.sin_addr, endpoint.address.bytes.data(), 4);
    std::memcpy(&out.storage, &v4, sizeof v4);
    out.length = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(endpoint.port);
    std::memcpy(&v6.sin6_addr, endpoint.address.bytes.data(), 16);
    std::memcpy(&out.storage, &v6, sizeof v6);
    out.length = sizeof v6;
  }
  return out;
}

bool SameEndpoint(const sockaddr_storage& from, const Endpoint& endpoint) {
  if (from.ss_family == AF_INET && endpoint.address.family == IpFamily::kV4) {
    sockaddr_in v4;
    std::memcpy(&v4, &from, sizeof v4);
    return ntohs(v4.sin_port) == endpoint.port &&
           std::memcmp(&v4.sin_addr, endpoint.address.bytes.data(), 4) == 0;
  }
  if (from.ss_family == AF_INET6 && endpoint.address.family == IpFamily::kV6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &from, sizeof v6);
    return ntohs(v6.sin6_port) == endpoint.port &&
           std::memcmp(&v6.sin6_addr, endpoint.address.bytes.data(), 16) == 0;
  }
  return false;
}

int OpenSocket(int family) { return socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int SocketFor(const Service& service, const Endpoint& endpoint) {
  return endpoint.address.family == IpFamily::kV4 ? service.dns_v4 : service.dns_v6;
}

// An id that no pending update has. Random, so that an off-path sender cannot guess the
// id of an answer to forge; the TSIG check stands behind that too.
bool PickId(const Service& service, std::uint16_t& id) {
  for (int tries = 0; tries < 64; ++tries) {
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
      return false;
    }
    if (service.updates.find(id) == service.updates.end()) {
      return true;
    }
  }
  return false;
}

bool Send(const Service& service, const PendingUpdate& update) {
  const Endpoint& primary = service.settings.domains[update.domain].primary;
  const SocketAddress to = ToSocketAddress(primary);
  const ssize_t sent =
      sendto(SocketFor(service, primary), update.request.wire.data(), update.request.length, 0,
             reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  return sent == static_cast<ssize_t>(update.request.length);
}

void SetError(std::array<char, 160>& error, const char* text) {
  static_cast<void>(std::snprintf(error.data(), error.size(), "%s", text));
}

UpdateEnd EndOf(const PendingUpdate& update, const Answer& answer, bool holds = false) {
  return {update.owner, update.name, update.address, answer, update.domain, update.query, holds};
}

UpdateEnd EndOf(const QueuedUpdate& queued, const Answer& answer) {
  return {queued.owner, queued.name, queued.address, answer, queued.domain, queued.query, false};
}

}  // namespace

bool OpenNameServerSockets(Service& service) {
  for (const DomainSettings& domain : service.settings.domains) {
    int& fd = domain.primary.address.family == IpFamily::kV4 ? service.dns_v4 : service.dns_v6;
    if (fd < 0) {
      fd = OpenSocket(domain.primary.address.family == IpFamily::kV4 ? AF_INET : AF_INET6);
      if (fd < 0) {
        return false;
      }
    }
  }
  return true;
}

namespace {

bool SendUpdate(Service& service, const QueuedUpdate& queued, std::array<char, 160>& error) {
  PendingUpdate update;
  update.owner = queued.owner;
  update.domain = queued.domain;
  update.name = queued.name;
  update.address = queued.address;
  update.query = queued.query;
  const std::size_t domain = queued.domain;
  const IpAddress& address = queued.address;
  std::uint16_t id = 0;
  if (!PickId(service, id)) {
    SetError(error, "no free message id");
    return false;
  }
  const IpText address_text = FormatIpAddress(address);
  const AddressChange change{service.settings.domains[domain].zone, update.name,
                             address_text.view(), service.settings.ttl,
                             address.family == IpFamily::kV6};
  BuildError build_error;
  const bool built =
      queued.query
          ? BuildAddressQuery(update.name, change.aaaa, id, update.request, build_error)
          : BuildAddressUpdate(change, service.keys[domain], id, update.request, build_error);
  if (!built) {
    static_cast<void>(std::snprintf(error.data(), error.size(), "%s", build_error.text.data()));
    return false;
  }
  if (!Send(service, update)) {
    static_cast<void>(std::snprintf(error.data(), error.size(), "send to the name server: %s",
                                    std::strerror(errno)));
    return false;
  }
  const Millis now = Now();
  update.resend_at = now + kResendAfter;
  const Millis timeout = static_cast<Millis>(service.settings.update_timeout) * 1000;
  update.deadline = now + (queued.query ? timeout / 2 : timeout);
  service.updates.emplace(id, std::move(update));
  return true;
}

// Sends the queued updates that now have room; one that can't be sent ends at once.
void SendQueuedUpdates(Service& service, std::vector<UpdateEnd>& ended) {
  while (service.updates.size() < kMostUpdatesInFlight && !service.queued_updates.empty()) {
    const QueuedUpdate queued = std::move(service.queued_updates.front());
    service.queued_updates.pop_front();
    std::array<char, 160> error{};
    if (!SendUpdate(service, queued, error)) {
      Answer none;
      none.kind = AnswerKind::kNoAnswer;
      ended.push_back(EndOf(queued, none));
    }
  }
}

}  // namespace

namespace {

bool Start(Service& service, QueuedUpdate queued, std::array<char, 160>& error) {
  if (service.updates.size() < kMostUpdatesInFlight && service.queued_updates.empty()) {
    return SendUpdate(service, queued, error);
  }
  service.queued_updates.push_back(std::move(queued));
  return true;
}

}  // namespace

bool StartUpdate(Service& service, const UpdateOwner& owner, std::size_t domain,
                 std::string_view name, const IpAddress& address, std::array<char, 160>& error) {
  return Start(service, {owner, domain, std::string(name), address, false}, error);
}

bool StartQuery(Service& service, const UpdateOwner& owner, std::size_t domain,
                std::string_view name, const IpAddress& address, std::array<char, 160>& error) {
  return Start(service, {owner, domain, std::string(name), address, true}, error);
}

NameInZone AskNameInZone(const Endpoint& primary, std::string_view name, int wait_ms) {
  std::uint16_t id = 0;
  UpdateRequest request;
  BuildError error;
  if (getrandom(&id, sizeof id, 0) != sizeof id ||
      !BuildAddressQuery(name, false, id, request, error)) {
    return NameInZone::kUnknown;
  }
  const SocketAddress to = ToSocketAddress(primary);
  const int fd = socket(to.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return NameInZone::kUnknown;
  }
  // Connected, so that only the primary's datagrams come in, and a refusal shows at once.
  NameInZone found = NameInZone::kUnknown;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0 &&
      send(fd, request.wire.data(), request.length, 0) == static_cast<ssize_t>(request.length)) {
    pollfd ready{fd, POLLIN, 0};
    std::array<std::uint8_t, 512> answer{};
    while (found == NameInZone::kUnknown && poll(&ready, 1, wait_ms) == 1) {
      const ssize_t got = recv(fd, answer.data(), answer.size(), 0);
      if (got < 0) {
        break;
      }
      // The same id, and QR set; rcode NOERROR or NXDOMAIN tells, anything else does not.
      if (got < 12 || answer[0] != (id >> 8) || answer[1] != (id & 0xff) ||
          (answer[2] & 0x80) == 0) {
        continue;
      }
      const int rcode = answer[3] & 0x0f;
      if (rcode != 0 && rcode != 3) {
        break;
      }
      found = rcode == 0 ? NameInZone::kHeld : NameInZone::kAbsent;
    }
  }
  close(fd);
  return found;
}

void ReadNameServerAnswers(Service& service, int fd, std::vector<UpdateEnd>& ended) {
  for (;;) {
    std::array<std::uint8_t, 65535> bytes;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = recvfrom(fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0) {
      return;  // EAGAIN, or an ICMP error of an earlier send: the timer ends that update
    }
    if (got < 2) {
      continue;
    }
    const auto id = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    const auto found = service.updates.find(id);
    if (found == service.updates.end()) {
      continue;
    }
    PendingUpdate& update = found->second;
    if (!SameEndpoint(from, service.settings.domains[update.domain].primary)) {
      continue;
    }
    const std::span<const std::uint8_t> got_bytes(bytes.data(), static_cast<std::size_t>(got));
    bool holds = false;
    const std::size_t address_length = update.address.family == IpFamily::kV4 ? 4 : 16;
    const Answer answer =
        update.query
            ? ReadQueryAnswer(
                  got_bytes, update.request,
                  std::span<const std::uint8_t>(update.address.bytes.data(), address_length), holds)
            : ReadAnswer(got_bytes, update.request);
    if (answer.kind == AnswerKind::kNotOurs) {
      continue;  // the real answer may still come, until the update's time is up
    }
    ended.push_back(EndOf(update, answer, holds));
    WipeTsigKey(update.request.key);
    service.updates.erase(found);
    SendQueuedUpdates(service, ended);
  }
}

Millis RunUpdateTimers(Service& service, Millis now, std::vector<UpdateEnd>& ended) {
  Millis next = -1;
  for (auto it = service.updates.begin(); it != service.updates.end();) {
    PendingUpdate& update = it->second;
    if (now >= update.deadline) {
      Answer none;
      none.kind = AnswerKind::kNoAnswer;
      ended.push_back(EndOf(update, none));
      WipeTsigKey(update.request.key);
      it = service.updates.erase(it);
      continue;
    }
    if (now >= update.resend_at) {
      static_cast<void>(Send(service, update));
      update.resend_at = now + kResendAfter;
    }
    const Millis due = std::min(update.deadline, update.resend_at);
    if (next < 0 || due < next) {
      next = due;
    }
    ++it;
  }
  if (!service.queued_updates.empty() && service.updates.size() < kMostUpdatesInFlight) {
    SendQueuedUpdates(service, ended);
    next = now;  // those just sent have timers of their own, which the next turn sees
  }
  return next;
}

}  // namespace zonewardend
