#include "zonewardend/loop.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>

#include "zonewardend/config.h"
#include "zonewardend/http.h"
#include "zonewardend/name_server.h"
#include "zonewardend/proxy_header.h"
#include "zonewardend/say.h"
#include "zonewardend/updates.h"

namespace zonewardend {

namespace {

// What an epoll event is for: the tag in the high half of its data, a connection's slot
// or a listener's index in the low half.
enum class Tag : std::uint64_t {
  kListener = 1,
  kConnection,
  kPasswords,
  kNameServer,
  kSignals,
  kUsersWatch,
  kHttpListener,
  kHttp  // MHD's epoll set
};

std::uint64_t EventData(Tag tag, std::size_t index) {
  return (static_cast<std::uint64_t>(tag) << 32) | static_cast<std::uint64_t>(index);
}

Tag TagOf(std::uint64_t data) { return static_cast<Tag>(data >> 32); }
std::size_t IndexOf(std::uint64_t data) { return static_cast<std::size_t>(data & 0xffffffffu); }

bool Watch(int epoll, int fd, std::uint32_t events, std::uint64_t data) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = data;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void Modify(int epoll, int fd, std::uint32_t events, std::uint64_t data) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = data;
  static_cast<void>(epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event));
}

IpAddress PeerOf(const sockaddr_storage& from, std::uint16_t& port) {
  IpAddress peer;
  if (from.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &from, sizeof v4);
    peer.family = IpFamily::kV4;
    std::memcpy(peer.bytes.data(), &v4.sin_addr, 4);
    port = ntohs(v4.sin_port);
  } else {
    sockaddr_in6 v6;
    std::memcpy(&v6, &from, sizeof v6);
    peer.family = IpFamily::kV6;
    std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
    port = ntohs(v6.sin6_port);
  }
  return peer;
}

void Forget(Service& service, const IpAddress& peer) {
  const auto found = service.sources.find(SourceOf(service, peer));
  if (found != service.sources.end() && SourceIdle(found->second)) {
    service.sources.erase(found);
  }
}

// --- connections --------------------------------------------------------------------------

bool FromBalancer(const Settings& settings, const IpAddress& peer) {
  return std::find(settings.proxy_from.begin(), settings.proxy_from.end(), peer) !=
         settings.proxy_from.end();
}

void TakeConnection(Service& service, int fd, const sockaddr_storage& from) {
  std::uint16_t port = 0;
  const IpAddress peer = PeerOf(from, port);
  Source& source = service.sources[SourceOf(service, peer)];
  // A balancer brings every client: the per-source limit is the client's, once its
  // header names it.
  const bool balancer = FromBalancer(service.settings, peer);
  // Past either limit a connection is closed at once, without a reply: it has sent no
  // record yet, and a reply would only tell a flood that it is seen.
  if (service.free_slots.empty() ||
      (!balancer && source.connections >= service.settings.max_per_source)) {
    close(fd);
    Forget(service, peer);
    return;
  }
  const std::size_t slot = service.free_slots.back();
  service.free_slots.pop_back();
  Connection& connection = service.connections[slot];
  const std::uint32_t generation = connection.generation + 1;
  connection = Connection{};
  connection.fd = fd;
  connection.generation = generation;
  connection.state = ConnectionState::kReading;
  connection.peer = peer;
  connection.port = port;
  connection.opened = Now();
  connection.awaiting_proxy = balancer;
  ++source.connections;
  ++service.open_connections;
  if (!Watch(service.epoll, fd, EPOLLIN | EPOLLRDHUP, EventData(Tag::kConnection, slot))) {
    CloseConnection(service, slot);
    return;
  }
  ArmTimer(service, slot);
}

// Takes every waiting client of the listener.
void AcceptClients(Service& service, int listener) {
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      TakeConnection(service, fd, from);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    if (RefuseAtFileLimit(service, listener)) {
      continue;
    }
    return;
  }
}

// The balancer's PROXY header, at the start of the connection's bytes: the client it names
// takes the balancer's place as the connection's peer, and the bytes after it are the
// client's. False when the connection is closed: a bad header, or a client past its
// per-source limit.
bool TakeProxyHeader(Service& service, std::size_t slot) {
  Connection& connection = service.connections[slot];
  ProxyHeader header;
  const ProxyParse parse =
      ParseProxyHeader({connection.buffer.data(), connection.buffered}, header);
  if (parse == ProxyParse::kNeedMore) {
    return true;
  }
  if (parse == ProxyParse::kBad) {
    Say("no PROXY header from the balancer at %s port %u; connection closed\n",
        FormatIpAddress(connection.peer).view().data(), connection.port);
    CloseConnection(service, slot);
    return false;
  }
  connection.awaiting_proxy = false;
  std::memmove(connection.buffer.data(), connection.buffer.data() + header.length,
               connection.buffered - header.length);
  connection.buffered -= header.length;
  if (header.local) {
    return true;
  }
  const auto balancer = service.sources.find(SourceOf(service, connection.peer));
  if (balancer != service.sources.end() && balancer->second.connections > 0) {
    --balancer->second.connections;
  }
  Forget(service, connection.peer);
  connection.peer = header.source;
  connection.port = header.source_port;
  Source& source = service.sources[SourceOf(service, header.source)];
  ++source.connections;
  if (source.connections > service.settings.max_per_source) {
    CloseConnection(service, slot);
    return false;
  }
  return true;
}

// A client that sends records without pause gets this many handled for each wake of the
// loop, and then waits its turn behind the others.
constexpr int kRecordsPerTurn = 16;

void ReadClient(Service& service, std::size_t slot) {
  Connection& connection = service.connections[slot];
  int records = 0;
  while (connection.state == ConnectionState::kReading && records < kRecordsPerTurn) {
    const std::size_t room = connection.buffer.size() - connection.buffered;
    const ssize_t got =
        recv(connection.fd, connection.buffer.data() + connection.buffered, room, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseConnection(service, slot);
      return;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (connection.buffered == 0) {
      connection.partial_since = Now();
    }
    connection.buffered += static_cast<std::size_t>(got);
    if (connection.awaiting_proxy && !TakeProxyHeader(service, slot)) {
      return;
    }
    if (connection.buffered < connection.buffer.size()) {
      ArmTimer(service, slot);
      continue;
    }
    ++records;
    HandleRecord(service, slot);
  }
}

// The client ended its side of the stream while its record is checked or updated: a
// client that half-closes after its record (shutdown(SHUT_WR), nc -N) still reads the
// reply. The end waits in the socket unwatched, lest it wake the loop for ever; once the
// reply is out, reading resumes, and the end of the stream closes the connection.
void AwaitReplyAfterEnd(Service& service, std::size_t slot) {
  const Connection& connection = service.connections[slot];
  if (connection.state == ConnectionState::kReading) {
    CloseConnection(service, slot);
    return;
  }
  Modify(service.epoll, connection.fd, 0, EventData(Tag::kConnection, slot));
}

// When the connection's time is up, a record that came in part aside. The idle timeout is
// earned by a record whose password check passed, never by the marker, which anyone can
// send: until then the update record is due within the first record's time of the
// connection's start. A record with the workers or the name server waits on the service
// rather than on its client, and keeps the idle timeout meanwhile.
Millis WholeRecordDeadline(const Settings& settings, const Connection& connection) {
  if (connection.has_accepted || connection.state != ConnectionState::kReading) {
    return connection.last_record + Millis{settings.idle_timeout} * 1000;
  }
  return connection.opened + Millis{settings.first_record_timeout} * 1000;
}

Millis DeadlineOf(const Service& service, const Connection& connection) {
  const Settings& settings = service.settings;
  const Millis whole = WholeRecordDeadline(settings, connection);
  if (connection.buffered == 0) {
    return whole;
  }
  return std::min(whole, connection.partial_since + Millis{settings.partial_timeout} * 1000);
}

// Closes the connections whose time is up; gives the time of the next timer, or -1. An
// entry that comes due for a connection whose deadline moved later meanwhile is put back
// at the new deadline: so a connection has one entry at a time, however many records it
// sends, and the heap holds about one entry for each connection.
Millis RunConnectionTimers(Service& service, Millis now) {
  while (!service.timers.empty()) {
    const TimerEntry entry = service.timers.top();
    Connection& connection = service.connections[entry.slot];
    const bool current = connection.state != ConnectionState::kFree &&
                         connection.generation == entry.generation &&
                         connection.timer_at == entry.at;
    if (current && entry.at > now) {
      return entry.at;
    }
    service.timers.pop();
    if (!current) {
      continue;
    }
    connection.timer_at = 0;
    if (connection.deadline <= now) {
      CloseConnection(service, entry.slot);
      continue;
    }
    connection.timer_at = connection.deadline;
    service.timers.push({connection.deadline, entry.slot, connection.generation});
  }
  return -1;
}

// Failed password checks age out of their window; an address with none left and no
// connection is forgotten. Done once a minute rather than only when an address comes
// back, so that a stream of addresses that fail once each (IPv6 gives a client many)
// does not pile up.
constexpr Millis kSweepEvery = Millis{60} * 1000;

void SweepSources(Service& service, Millis now) {
  const Millis window = static_cast<Millis>(service.settings.failure_window) * 1000;
  for (auto it = service.sources.begin(); it != service.sources.end();) {
    auto& failures = it->second.failures;
    failures.erase(failures.begin(),
                   std::upper_bound(failures.begin(), failures.end(), now - window));
    if (SourceIdle(it->second)) {
      it = service.sources.erase(it);
    } else {
      ++it;
    }
  }
  // What a storm of first records took for its queues of checks and updates goes back to
  // the system once the storm has passed; glibc would keep it in the heap otherwise.
  static_cast<void>(malloc_trim(0));
}

// --- the users file -----------------------------------------------------------------------

void ReloadUsers(Service& service, const char* why) {
  UsersFile users;
  std::string message;
  if (!LoadUsers(service.settings, users, message)) {
    Say("users file not reloaded (%s): %s; the old one stays in force\n", why, message.c_str());
    return;
  }
  // A file with no users is more likely one caught half written, or emptied by mistake,
  // than the operator's wish: taken, it would answer every user badauth, and those count
  // toward abuse. A service that already ran without users loses nothing by taking it.
  if (users.users.empty() && !service.users.users.empty()) {
    Say("users file not reloaded (%s): %s has no users, where the one in force has %zu; "
        "the old one stays in force\n",
        why, service.settings.users_path.c_str(), service.users.users.size());
    return;
  }
  const UsersFile old_users = std::exchange(service.users, std::move(users));
  ForgetChangedUsers(service, old_users);
  Say("users file reloaded (%s): %zu users\n", why, service.users.users.size());
}

// Watches the directory of path for a file of path's name that was written and closed or
// renamed there. Not IN_CREATE: a file is created empty, and its content comes later.
void WatchUsersPath(Service& service, const std::string& path) {
  const int wd =
      inotify_add_watch(service.users_watch, DirName(path).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  if (wd >= 0) {
    service.users_watched.push_back({wd, BaseName(path)});
  }
}

// The directory is watched rather than the file, so that an editor's or the passwd
// command's rename of a new file over it is seen as well as a write in place. A users
// file that is a symbolic link is watched at its target too, where passwd writes.
bool WatchUsersFile(Service& service) {
  service.users_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (service.users_watch < 0) {
    return false;
  }
  WatchUsersPath(service, service.settings.users_path);
  if (service.users_watched.empty()) {
    return false;
  }
  char* target = realpath(service.settings.users_path.c_str(), nullptr);
  if (target != nullptr) {
    WatchUsersPath(service, target);
    std::free(target);
  }
  return true;
}

bool IsUsersFileEvent(const Service& service, int wd, const char* name) {
  return std::any_of(service.users_watched.begin(), service.users_watched.end(),
                     [&](const UsersWatch& watch) { return watch.wd == wd && watch.name == name; });
}

void ReadUsersWatch(Service& service) {
  bool changed = false;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t got = read(service.users_watch, events, sizeof events);
    if (got <= 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      const char* event_name = events + at + sizeof event;
      if (event.len > 0 && IsUsersFileEvent(service, event.wd, event_name)) {
        changed = true;
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (changed) {
    ReloadUsers(service, "changed");
  }
}

// --- signals --------------------------------------------------------------------------------

void SayCounts(const Service& service) {
  const Counts& c = service.counts;
  Say("counts: %zu connections, %llu records, %llu answered from memory, %llu password "
      "checks, %llu name-server updates\n",
      service.open_connections, static_cast<unsigned long long>(c.records),
      static_cast<unsigned long long>(c.from_memory),
      static_cast<unsigned long long>(c.password_checks),
      static_cast<unsigned long long>(c.updates));
}

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

bool TakeSignals(Service& service) {
  const sigset_t set = ServiceSignals();
  service.signals = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  return service.signals >= 0;
}

void ReadSignals(Service& service) {
  signalfd_siginfo info;
  while (read(service.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      ReloadUsers(service, "SIGHUP");
      ReloadTls(service);
    } else if (info.ssi_signo == SIGUSR1) {
      SayCounts(service);
    } else {
      service.stopping = true;
    }
  }
}

// --- the loop -------------------------------------------------------------------------------

bool SetUp(Service& service) {
  service.epoll = epoll_create1(EPOLL_CLOEXEC);
  if (service.epoll < 0 || !TakeSignals(service)) {
    return false;
  }
  service.connections.resize(service.max_connections);
  service.free_slots.reserve(service.max_connections);
  for (std::size_t slot = service.max_connections; slot > 0; --slot) {
    service.free_slots.push_back(slot - 1);
  }
  service.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (std::size_t i = 0; i < service.listeners.size(); ++i) {
    if (!Watch(service.epoll, service.listeners[i], EPOLLIN, EventData(Tag::kListener, i))) {
      return false;
    }
  }
  if (!Watch(service.epoll, service.passwords.ready_fd, EPOLLIN, EventData(Tag::kPasswords, 0)) ||
      !Watch(service.epoll, service.signals, EPOLLIN, EventData(Tag::kSignals, 0))) {
    return false;
  }
  const auto watch_name_server = [&](int fd) {
    return fd < 0 || Watch(service.epoll, fd, EPOLLIN,
                           EventData(Tag::kNameServer, static_cast<std::size_t>(fd)));
  };
  if (!watch_name_server(service.dns_v4) || !watch_name_server(service.dns_v6)) {
    return false;
  }
  if (service.http.daemon != nullptr) {
    const std::vector<int>& http = service.http.listeners;
    for (std::size_t i = 0; i < http.size(); ++i) {
      if (!Watch(service.epoll, http[i], EPOLLIN, EventData(Tag::kHttpListener, i))) {
        return false;
      }
    }
    if (!Watch(service.epoll, service.http.daemon_epoll, EPOLLIN, EventData(Tag::kHttp, 0))) {
      return false;
    }
  }
  if (WatchUsersFile(service)) {
    static_cast<void>(
        Watch(service.epoll, service.users_watch, EPOLLIN, EventData(Tag::kUsersWatch, 0)));
  } else {
    Say("the users file's changes are not watched (%s); SIGHUP reloads it\n", std::strerror(errno));
  }
  return true;
}

void HandleEvent(Service& service, const epoll_event& event) {
  const std::size_t index = IndexOf(event.data.u64);
  switch (TagOf(event.data.u64)) {
    case Tag::kListener:
      AcceptClients(service, service.listeners[index]);
      break;
    case Tag::kConnection:
      if (service.connections[index].state == ConnectionState::kFree) {
        break;
      }
      if ((event.events & (EPOLLERR | EPOLLHUP)) != 0) {
        CloseConnection(service, index);
        break;
      }
      if ((event.events & EPOLLRDHUP) != 0 && (event.events & EPOLLIN) == 0) {
        AwaitReplyAfterEnd(service, index);
        break;
      }
      ReadClient(service, index);
      break;
    case Tag::kPasswords:
      for (const PasswordResult& result : TakePasswordResults(service.passwords)) {
        HandlePasswordResult(service, result);
      }
      break;
    case Tag::kNameServer: {
      std::vector<UpdateEnd> ended;
      ReadNameServerAnswers(service, static_cast<int>(index), ended);
      for (const UpdateEnd& end : ended) {
        HandleUpdateEnd(service, end);
      }
      break;
    }
    case Tag::kSignals:
      ReadSignals(service);
      break;
    case Tag::kUsersWatch:
      ReadUsersWatch(service);
      break;
    case Tag::kHttpListener:
      AcceptHttpClients(service, service.http.listeners[index]);
      break;
    case Tag::kHttp:
      break;  // MHD runs after every wake of the loop
  }
}

Millis Earlier(Millis a, Millis b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

// How long the loop may wait for events: until the earliest of the times, -1 standing for
// none; at most a minute, so that a clock step is caught up with.
int WaitMillis(Millis now, Millis a, Millis b, Millis c) {
  const Millis next = Earlier(Earlier(a, b), c);
  if (next < 0) {
    return -1;
  }
  return static_cast<int>(std::clamp<Millis>(next - now, 0, Millis{60} * 1000));
}

}  // namespace

bool BlockSignals() {
  const sigset_t set = ServiceSignals();
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

std::size_t AddressHash::operator()(const IpAddress& address) const {
  // FNV-1a over the family and the bytes.
  const std::uint64_t hash = std::accumulate(
      address.bytes.begin(), address.bytes.end(),
      1469598103934665603ull ^ static_cast<std::uint64_t>(address.family),
      [](std::uint64_t so_far, std::uint8_t byte) { return (so_far ^ byte) * 1099511628211ull; });
  return static_cast<std::size_t>(hash);
}

bool RefuseAtFileLimit(Service& service, int listener) {
  if ((errno != EMFILE && errno != ENFILE) || service.spare_fd < 0) {
    return false;
  }
  close(service.spare_fd);
  const int refused = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (refused >= 0) {
    close(refused);
  }
  service.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // At the limit accept fails whether or not a client waits: the queue is empty when the
  // accept with the spare's room found none, and the caller's loop would never end.
  return refused >= 0;
}

Millis Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Millis{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void SendReply(Service& service, std::size_t slot, ReplyCode code, const Ipv4Address& address) {
  Connection& connection = service.connections[slot];
  if (connection.replied) {
    return;
  }
  connection.replied = true;
  const ReplyLine line = FormatReply(code, address);
  // One write of a few bytes to a socket whose client reads nothing else: its send
  // buffer is empty, so the whole line goes at once or the connection is gone.
  static_cast<void>(send(connection.fd, line.text.data(), line.length, MSG_NOSIGNAL));
}

void CloseConnection(Service& service, std::size_t slot) {
  Connection& connection = service.connections[slot];
  if (connection.state == ConnectionState::kFree) {
    return;
  }
  // The reply goes ahead of the end of the stream.
  static_cast<void>(shutdown(connection.fd, SHUT_WR));
  close(connection.fd);
  connection.fd = -1;
  connection.state = ConnectionState::kFree;
  const auto found = service.sources.find(SourceOf(service, connection.peer));
  if (found != service.sources.end() && found->second.connections > 0) {
    --found->second.connections;
  }
  Forget(service, connection.peer);
  --service.open_connections;
  service.free_slots.push_back(slot);
}

void PauseReading(const Service& service, std::size_t slot) {
  Modify(service.epoll, service.connections[slot].fd, EPOLLRDHUP,
         EventData(Tag::kConnection, slot));
}

void ResumeReading(const Service& service, std::size_t slot) {
  // What came while the record was checked waits in the socket; the loop's next wait
  // reports it, rather than a read from here, deep in the handling of the last record.
  Modify(service.epoll, service.connections[slot].fd, EPOLLIN | EPOLLRDHUP,
         EventData(Tag::kConnection, slot));
}

void ArmTimer(Service& service, std::size_t slot) {
  Connection& connection = service.connections[slot];
  connection.deadline = DeadlineOf(service, connection);
  // A deadline later than the entry in the heap waits for that entry to come due.
  if (connection.timer_at != 0 && connection.timer_at <= connection.deadline) {
    return;
  }
  connection.timer_at = connection.deadline;
  service.timers.push({connection.deadline, slot, connection.generation});
}

int RunLoop(Service& service) {
  if (!SetUp(service)) {
    Say("zonewardend: setting up the event loop: %s\n", std::strerror(errno));
    return 1;
  }
  sd_notify(0, "READY=1");
  std::array<epoll_event, 256> events;
  Millis next_sweep = Now() + kSweepEvery;
  while (!service.stopping) {
    const Millis now = Now();
    if (now >= next_sweep) {
      SweepSources(service, now);
      next_sweep = now + kSweepEvery;
    }
    std::vector<UpdateEnd> ended;
    const Millis next_update = RunUpdateTimers(service, now, ended);
    for (const UpdateEnd& end : ended) {
      HandleUpdateEnd(service, end);
    }
    // A request resumed here is not announced to the loop's wait (MHD's own wake-up is
    // not in its epoll set in this mode); its run sends the reply now.
    RunHttp(service);
    const Millis next_connection = RunConnectionTimers(service, now);
    const Millis next_http = RunHttpTimers(service, now);
    const int wait = WaitMillis(now, next_update, next_connection, next_http);
    const int count =
        epoll_wait(service.epoll, events.data(), static_cast<int>(events.size()), wait);
    if (count < 0 && errno != EINTR) {
      Say("zonewardend: epoll_wait: %s\n", std::strerror(errno));
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      HandleEvent(service, events[static_cast<std::size_t>(i)]);
    }
    // Whatever woke the loop may have resumed a request or be one of MHD's sockets; MHD's
    // run costs one epoll_wait of no time when it has nothing to do.
    RunHttp(service);
  }
  return 0;
}

}  // namespace zonewardend
