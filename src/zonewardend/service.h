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
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "record/update_record.h"
#include "zonewardend/dns_update.h"
#include "zonewardend/ip_address.h"
#include "zonewardend/password_checks.h"
#include "zonewardend/settings.h"
#include "zonewardend/tsig_key.h"
#include "zonewardend/users_file.h"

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
  std::array<char, zonewarden::kRecordLength> accepted{};
  // The record under check or update, until it is accepted or refused.
  std::array<char, zonewarden::kRecordLength> pending{};

  Millis opened = 0;
  Millis last_record = 0;
  Millis partial_since = 0;  // when the record now in buffer began
  Millis deadline = 0;       // when the connection's time is up, as things stand
  Millis timer_at = 0;       // its entry in the timer heap; 0 for none
};

// What the service keeps about one source address: how many connections it holds, and
// the times of its latest failed password checks.
struct Source {
  std::uint32_t connections = 0;
  // In time order. A vector, not a deque: an empty one costs nothing, and most sources
  // never fail, while a deque allocates some 600 bytes as it is made.
  std::vector<Millis> failures;
};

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

// An update with the name server, until its answer or its end.
struct PendingUpdate {
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  std::size_t domain = 0;  // index into settings.domains and keys
  std::string name;
  Ipv4Address address;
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
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  std::size_t domain = 0;
  std::string name;
  Ipv4Address address;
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
  int dns_v4 = -1;
  int dns_v6 = -1;

  std::vector<Connection> connections;
  std::vector<std::size_t> free_slots;
  std::size_t open_connections = 0;
  std::uint32_t max_connections = 0;

  // Only addresses that hold a connection or have recent failures are here.
  std::unordered_map<IpAddress, Source, AddressHash> sources;

  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>> timers;

  PasswordChecks passwords;
  std::unordered_map<std::uint16_t, PendingUpdate> updates;
  std::deque<QueuedUpdate> queued_updates;  // beyond the updates in flight at once

  // The address the service set for each name since it started: a record that asks for
  // it again is answered nochg without a word to the name server.
  std::unordered_map<std::string, Ipv4Address> names_set;

  Counts counts;
  bool stopping = false;
};

Millis Now();

}  // namespace zonewardend
