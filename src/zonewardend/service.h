#pragma once

// The running service's state: what its event loop (loop.cpp), the record pipeline
// (updates.cpp), the password workers (password_checks.cpp) and the name-server side
// (name_server.cpp) share. One thread owns all of it, the loop's; the workers see only
// the jobs handed to them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "record/update_record.h"
#include "zonewardend/dns_update.h"
#include "zonewardend/dyndns.h"
#include "zonewardend/ip_address.h"
#include "zonewardend/password_checks.h"
#include "zonewardend/settings.h"
#include "zonewardend/tsig_key.h"
#include "zonewardend/users_file.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace zonewardend {

// Milliseconds on the monotonic clock.
using Millis = std::int64_t;

enum class ConnectionState {
  kFree,      // the slot holds no connection
  kReading,   // waiting for the rest of a record
  kChecking,  // a password check of its record is on a worker
  kUpdating,  // its update is with the name server
};

// One client connection. The slots are allocated once, at start, for the most
// connections the service takes, so that a burst of clients costs no allocation; a slot's
// generation tells a late answer for an earlier connection in that slot from one for
// this connection.
struct Connection {
  int fd = -1;
  std::uint32_t generation = 0;
  ConnectionState state = ConnectionState::kFree;
  IpAddress peer;
  std::uint16_t port = 0;

  std::array<char, zonewarden::kRecordLength> buffer{};
  std::size_t buffered = 0;
  bool seen_record = false;     // a whole record came, the marker included
  bool replied = false;         // the one reply of the connection is out
  bool awaiting_proxy = false;  // from a balancer: its PROXY header comes first

  // The update record the connection's checks passed, and whether the update it asked
  // for reached the name server; a resend of the very same bytes costs nothing then.
  bool has_accepted = false;
  bool accepted_failed = false;
  // The service's names_changed when the record was accepted: while it stands, the
  // service's memory of the name is what it was then, and a resend needs no look at it.
  std::uint32_t accepted_memory = 0;
  // The users file was read again while this connection's check or update was under way,
  // and its user's line changed or went: the record it ends with is not marked checked.
  bool user_changed = false;
  std::array<char, zonewarden::kRecordLength> accepted{};
  // The record under check or update, until it is accepted or refused.
  std::array<char, zonewarden::kRecordLength> pending{};

  Millis opened = 0;
  Millis last_record = 0;
  Millis partial_since = 0;  // when the record now in buffer began
  Millis deadline = 0;       // when the connection's time is up, as things stand
  Millis timer_at = 0;       // its entry in the timer heap; 0 for none
};

// What the service keeps about one source, an IPv4 address or an IPv6 prefix (SourceOf):
// how many connections it holds, the times of its latest failed password checks, and its
// checks under way.
struct Source {
  std::uint32_t connections = 0;
  std::uint32_t checks = 0;  // queued for a worker or on one (MayQueueCheck)
  // In time order. A vector, not a deque: an empty one costs nothing, and most sources
  // never fail, while a deque allocates some 600 bytes as it is made.
  std::vector<Millis> failures;
  // Its checks that wait for one of those to end, in arrival order; each one's record or
  // request waits with it. At most one for each connection the source holds.
  std::vector<PasswordJob> held;
};

// A source the service need not remember any more.
inline bool SourceIdle(const Source& source) {
  return source.connections == 0 && source.failures.empty() && source.checks == 0 &&
         source.held.empty();
}

struct AddressHash {
  std::size_t operator()(const IpAddress& address) const;
};

// A timer for a connection: the loop takes it when its time comes and closes the
// connection if its deadline has come, or puts it back at the deadline. An entry of an
// earlier connection in the slot, or one that a nearer deadline replaced, is skipped.
struct TimerEntry {
  Millis at = 0;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  bool operator>(const TimerEntry& other) const { return at > other.at; }
};

// Whom an update's end goes to: a record connection (its slot and generation) or an
// HTTP request (its id, and the index of its hostname).
struct UpdateOwner {
  bool http = false;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  std::size_t item = 0;
};

// An update with the name server, until its answer or its end.
struct PendingUpdate {
  UpdateOwner owner;
  std::size_t domain = 0;  // index into settings.domains and keys
  std::string name;
  IpAddress address;   // IPv4 for the A set, IPv6 for the AAAA set
  bool query = false;  // a plain query of the name's set, not an update of it
  UpdateRequest request;
  Millis resend_at = 0;
  Millis deadline = 0;
};

// What the service did since it started, logged on SIGUSR1, so that a count tells the
// resends answered from memory from the records that cost a password check or an update.
struct Counts {
  std::uint64_t records = 0;      // update records read; markers are not counted
  std::uint64_t from_memory = 0;  // resends of an accepted record: a timer, nothing more
  std::uint64_t password_checks = 0;
  std::uint64_t updates = 0;  // updates sent to a name server
};

// An update that waits for its turn with the name server.
struct QueuedUpdate {
  UpdateOwner owner;
  std::size_t domain = 0;
  std::string name;
  IpAddress address;
  bool query = false;
};

// --- the dyndns2 listener (http.cpp) ----------------------------------------------------

// One hostname of a request, as its checks and updates leave it.
struct HttpItem {
  ReplyCode code = ReplyCode::kGood;  // kGood until a check or an update says otherwise
  std::size_t updates = 0;            // with the name server still
  bool changed = false;               // the name server took an update (good, not nochg)
  std::string name;                   // canonical, once resolved
};

// A request, from its headers to its reply. While its password is checked and its
// updates are with the name server, MHD holds its connection suspended.
struct HttpRequest {
  std::uint32_t id = 0;
  MHD_Connection* connection = nullptr;
  IpAddress peer;
  std::uint16_t port = 0;
  std::string username;
  std::string hostnames;
  std::optional<std::string> myip;
  MyIp address;
  std::vector<HttpItem> items;
  std::size_t updates = 0;  // of all items
  bool suspended = false;
  bool done = false;  // status and body are the reply
  unsigned status = 200;
  std::string body;
};

struct TlsCredentials;

// A connection MHD holds, from its accept to its close: until its request has come, it has
// the listener's time for it (http-timeout), however slowly it trickles in.
struct HttpConnection {
  int fd = -1;
  IpAddress peer;
  std::uint16_t port = 0;
  Millis deadline = 0;            // 0 once its request has come, or once it was shut down
  const void* session = nullptr;  // its GnuTLS session; null in clear text
  // The pair its handshake was given, which GnuTLS points into until the session ends:
  // a reload that replaces it frees it only once the last connection holding it closes.
  std::shared_ptr<TlsCredentials> tls;
};

struct HttpListener {
  std::vector<int> listeners;  // the settings' ones, or those of the socket unit
  MHD_Daemon* daemon = nullptr;
  int daemon_epoll = -1;                // MHD's own epoll set, in the loop's
  std::shared_ptr<TlsCredentials> tls;  // the pair new handshakes are given
  std::unordered_map<std::uint32_t, HttpRequest> requests;
  std::uint32_t next_id = 1;
  std::unordered_map<const MHD_Connection*, HttpConnection> connections;
  // Each TLS connection by its session, for the certificate's callback, which GnuTLS gives
  // the session alone.
  std::unordered_map<const void*, const MHD_Connection*> sessions;
};

// A directory the users file's inotify watches, and the name there that is the file.
struct UsersWatch {
  int wd = -1;
  std::string name;
};

struct Service {
  std::string settings_path;
  Settings settings;
  std::vector<TsigKey> keys;  // one for each of settings.domains
  UsersFile users;

  int epoll = -1;
  std::vector<int> listeners;
  int spare_fd = -1;  // closed and reopened to refuse a client when the file limit is hit
  int signals = -1;
  int users_watch = -1;  // inotify on the users file's directory
  std::vector<UsersWatch> users_watched;
  int dns_v4 = -1;
  int dns_v6 = -1;

  std::vector<Connection> connections;
  std::vector<std::size_t> free_slots;
  std::size_t open_connections = 0;
  std::uint32_t max_connections = 0;

  // Only sources that hold a connection or have recent failures are here.
  std::unordered_map<IpAddress, Source, AddressHash> sources;

  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>> timers;

  PasswordChecks passwords;
  std::unordered_map<std::uint16_t, PendingUpdate> updates;
  std::deque<QueuedUpdate> queued_updates;  // beyond the updates in flight at once

  // The address the service set for each name since it started, the AAAA set's under the
  // name and " AAAA": a record or request that asks for it again is answered nochg without
  // a word to the name server. An update of the name that fails or times out forgets it:
  // the name server may have applied it all the same, its answer lost on the way.
  std::unordered_map<std::string, IpAddress> names_set;
  // Counts the times an address in names_set was forgotten or replaced by another. A held
  // connection's resend is answered from memory only while this has not moved since its
  // record was accepted, or while the name's memory still holds its address: the common
  // resend costs one comparison, and none is answered from a memory known to be stale.
  std::uint32_t names_changed = 0;

  HttpListener http;

  Counts counts;
  bool stopping = false;
};

Millis Now();

// Where accept failed for the file limit (EMFILE, ENFILE): the spare descriptor makes room
// to take one waiting client and close it at once, so that it does not stay in the
// listener's queue and wake the loop for ever. True when it did, and the caller goes on
// accepting; false when no client waited, or for another error.
bool RefuseAtFileLimit(Service& service, int listener);

}  // namespace zonewardend
