#include "zonewardend/password_checks.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <tuple>
#include <utility>

namespace zonewardend {

namespace {

void SignalResults(int fd) {
  const std::uint64_t one = 1;
  // The counter only says that results wait; a write that fails on a full counter leaves
  // it readable all the same.
  if (write(fd, &one, sizeof one) < 0) {
    return;
  }
}

// A worker yields its core to the event loop: in a storm of first records every worker
// is busy, and the loop, which answers the connections already checked, must not wait
// behind them. On Linux the nice value is the thread's own.
constexpr int kWorkerNice = 10;

void RunWorker(PasswordChecks& checks) {
  // Without it the worker runs at the loop's priority, which costs latency, not checks.
  static_cast<void>(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice));
  for (;;) {
    PasswordJob job;
    {
      std::unique_lock<std::mutex> held(checks.lock);
      checks.wake.wait(held, [&] { return checks.stopping || checks.queue.size > 0; });
      if (checks.stopping || !TakeCheck(checks.queue, job)) {
        return;
      }
    }
    const bool matches = PasswordMatches(job.user ? &*job.user : nullptr, job.password);
    // The password's copy goes before the result is handed back.
    job.password.assign(job.password.size(), '\0');
    {
      std::lock_guard<std::mutex> held(checks.lock);
      checks.results.push_back({job.http, job.slot, job.generation, job.source, matches});
    }
    SignalResults(checks.ready_fd);
  }
}

}  // namespace

bool SourceOrder::operator()(const IpAddress& a, const IpAddress& b) const {
  return std::tie(a.family, a.bytes) < std::tie(b.family, b.bytes);
}

void PushCheck(CheckQueue& queue, PasswordJob job) {
  std::vector<PasswordJob>& lane = queue.lanes[job.source];
  if (lane.empty()) {
    queue.turns.push_back(job.source);
  }
  lane.push_back(std::move(job));
  ++queue.size;
}

bool TakeCheck(CheckQueue& queue, PasswordJob& job) {
  if (queue.turns.empty()) {
    return false;
  }
  const IpAddress source = queue.turns.front();
  queue.turns.pop_front();
  const auto lane = queue.lanes.find(source);
  job = std::move(lane->second.front());
  lane->second.erase(lane->second.begin());
  --queue.size;
  if (lane->second.empty()) {
    queue.lanes.erase(lane);
  } else {
    queue.turns.push_back(source);
  }
  return true;
}

bool MayQueueCheck(std::size_t failures, std::size_t in_flight, std::size_t max_failures) {
  return in_flight < kChecksPerSource && failures + in_flight < max_failures;
}

bool StartPasswordChecks(PasswordChecks& checks, unsigned count) {
  checks.ready_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (checks.ready_fd < 0) {
    return false;
  }
  if (count == 0) {
    count = 1;
  }
  for (unsigned i = 0; i < count; ++i) {
    checks.workers.emplace_back(RunWorker, std::ref(checks));
  }
  return true;
}

void QueuePasswordCheck(PasswordChecks& checks, PasswordJob job) {
  {
    std::lock_guard<std::mutex> held(checks.lock);
    PushCheck(checks.queue, std::move(job));
  }
  checks.wake.notify_one();
}

void RefreshQueuedUsers(PasswordChecks& checks, const UsersFile& users) {
  std::lock_guard<std::mutex> held(checks.lock);
  for (auto& lane : checks.queue.lanes) {
    for (PasswordJob& job : lane.second) {
      const User* user = FindUser(users, job.username);
      job.user = user != nullptr ? std::optional<User>(*user) : std::nullopt;
    }
  }
}

std::vector<PasswordResult> TakePasswordResults(PasswordChecks& checks) {
  std::uint64_t count = 0;
  if (read(checks.ready_fd, &count, sizeof count) < 0) {
    count = 0;  // nothing signalled since the last call; results may wait all the same
  }
  std::vector<PasswordResult> taken;
  std::lock_guard<std::mutex> held(checks.lock);
  taken.swap(checks.results);
  return taken;
}

std::size_t QueuedPasswordChecks(PasswordChecks& checks) {
  std::lock_guard<std::mutex> held(checks.lock);
  return checks.queue.size;
}

}  // namespace zonewardend
