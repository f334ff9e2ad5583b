#pragma once

// Password checks on worker threads. A yescrypt check takes some 20 ms of a core, which
// the event loop can't spend while other clients wait; the loop hands a check over with
// a copy of what it needs and learns its result through a descriptor it polls.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zonewardend/ip_address.h"
#include "zonewardend/users_file.h"

namespace zonewardend {

// slot is a record connection's slot, or an HTTP request's id where http is set; source
// is the peer's source (SourceOf), whose turn the check waits for.
struct PasswordJob {
  bool http = false;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  IpAddress source;
  std::string username;      // as the record or the request gave it
  std::optional<User> user;  // a copy: a reload of the users file may come meanwhile
  std::string password;
};

struct PasswordResult {
  bool http = false;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  IpAddress source;
  bool matches = false;
};

struct SourceOrder {
  bool operator()(const IpAddress& a, const IpAddress& b) const;
};

// The checks that wait for a worker, a lane for each source, the lanes taken in turn: a
// source with a backlog of wrong passwords has one check taken for each of another's, so
// a client of a source of its own waits for one check of each source ahead of it, not
// for the backlog. Plain data; PasswordChecks holds one under its lock.
struct CheckQueue {
  // A vector for a lane, not a deque: a source has at most kChecksPerSource checks in
  // it, and a deque allocates some 600 bytes as it is made, for each source of a storm
  // of first records, which the heap keeps after.
  std::map<IpAddress, std::vector<PasswordJob>, SourceOrder> lanes;
  std::deque<IpAddress> turns;  // each source with a waiting check, once
  std::size_t size = 0;
};

void PushCheck(CheckQueue& queue, PasswordJob job);
// The check whose turn it is; false when none waits.
bool TakeCheck(CheckQueue& queue, PasswordJob& job);

// The checks a source may have queued or on a worker at once. More wait in the loop
// (Source::held), without a copy of them in the queue: a source's backlog costs the
// workers nothing until its turn.
constexpr std::size_t kChecksPerSource = 4;

// Whether a source with failures failed checks in the window and in_flight checks queued
// or on a worker may have one more queued. A check under way counts as if it would fail:
// a source never has more checks going than it has failures left before abuse, so its
// max_failures-th failure is the last check it gets, however many records it sent at once.
bool MayQueueCheck(std::size_t failures, std::size_t in_flight, std::size_t max_failures);

struct PasswordChecks {
  std::mutex lock;
  std::condition_variable wake;
  CheckQueue queue;
  std::vector<PasswordResult> results;
  bool stopping = false;
  int ready_fd = -1;  // an eventfd, readable while results wait
  std::vector<std::thread> workers;
};

// Starts count workers (at least one). False when the eventfd can't be made.
[[nodiscard]] bool StartPasswordChecks(PasswordChecks& checks, unsigned count);

void QueuePasswordCheck(PasswordChecks& checks, PasswordJob job);

// Gives each check that waits for a worker its user's line of users, the file just read:
// a check is made against the hash in force when it starts, not when it was queued, so a
// password changed or a user removed meanwhile is not taken on the old line.
void RefreshQueuedUsers(PasswordChecks& checks, const UsersFile& users);

// The results that came in since the last call; clears the descriptor's readiness.
std::vector<PasswordResult> TakePasswordResults(PasswordChecks& checks);

// How many checks wait for a worker, for the loop's own limit on them.
std::size_t QueuedPasswordChecks(PasswordChecks& checks);

}  // namespace zonewardend
