#pragma once

// Password checks on worker threads. A yescrypt check takes some 20 ms of a core, which
// the event loop can't spend while other clients wait; the loop hands a check over with
// a copy of what it needs and learns its result through a descriptor it polls.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zonewardend/users_file.h"

namespace zonewardend {

// slot is a record connection's slot, or an HTTP request's id where http is set.
struct PasswordJob {
  bool http = false;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  std::string username;      // as the record or the request gave it
  std::optional<User> user;  // a copy: a reload of the users file may come meanwhile
  std::string password;
};

struct PasswordResult {
  bool http = false;
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  bool matches = false;
};

struct PasswordChecks {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<PasswordJob> jobs;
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
