// The password checks' queue as plain data: the order the workers take checks of several
// sources in, and how many checks a source may have going at once.

#include "zonewardend/password_checks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "zonewardend/ip_address.h"

namespace zonewardend {
namespace {

// Steps, a word each: "A3" queues source A's third check, "." lets a worker take one.
struct OrderCase {
  const char* name;
  const char* steps;
  const char* taken;  // the checks the workers took, in order; the rest after the steps
};

class CheckOrder : public ::testing::TestWithParam<OrderCase> {};

IpAddress SourceNamed(char letter) {
  // A to C: IPv4 addresses; V: an IPv6 prefix with A's bytes, a source of its own.
  if (letter == 'V') {
    return *ParseIpAddress("c000:201::");
  }
  return *ParseIpAddress("192.0.2." + std::to_string(letter - 'A' + 1));
}

std::string TakeOne(CheckQueue& queue) {
  PasswordJob job;
  if (!TakeCheck(queue, job)) {
    return "none";
  }
  return job.username;
}

TEST_P(CheckOrder, EachSourceInTurn) {
  CheckQueue queue;
  std::istringstream steps(GetParam().steps);
  std::vector<std::string> taken;
  std::size_t queued = 0;
  for (std::string step; steps >> step;) {
    if (step == ".") {
      taken.push_back(TakeOne(queue));
      --queued;
      continue;
    }
    PasswordJob job;
    job.source = SourceNamed(step[0]);
    job.username = step;
    PushCheck(queue, std::move(job));
    ++queued;
  }
  while (queued-- > 0) {
    taken.push_back(TakeOne(queue));
  }
  EXPECT_EQ(TakeOne(queue), "none");
  EXPECT_EQ(queue.size, 0U);
  EXPECT_TRUE(queue.lanes.empty());
  std::string order;
  for (const std::string& name : taken) {
    order += (order.empty() ? "" : " ") + name;
  }
  EXPECT_EQ(order, GetParam().taken);
}

const OrderCase kOrderCases[] = {
    {"one_source_in_arrival_order", "A1 A2 A3", "A1 A2 A3"},
    {"a_backlog_then_another_source", "A1 A2 A3 A4 A5 B1", "A1 B1 A2 A3 A4 A5"},
    {"three_sources_in_turn", "A1 A2 A3 B1 B2 C1 A4", "A1 B1 C1 A2 B2 A3 A4"},
    // B's first check waits for the one of A's that is next, not for A's backlog.
    {"a_source_that_comes_while_a_backlog_is_taken", "A1 A2 A3 . B1 A4 . . . .", "A1 A2 B1 A3 A4"},
    // A source whose lane ran dry queues behind the sources that waited meanwhile.
    {"a_source_back_after_its_lane_ran_dry", "A1 . B1 B2 A2 C1", "A1 B1 A2 C1 B2"},
    {"an_ipv6_prefix_apart_from_the_ipv4_address_of_its_bytes", "A1 A2 V1 V2", "A1 V1 A2 V2"},
};

INSTANTIATE_TEST_SUITE_P(Queue, CheckOrder, ::testing::ValuesIn(kOrderCases),
                         zonewarden::testing::CaseName());

struct AllowanceCase {
  const char* name;
  std::size_t failures;
  std::size_t in_flight;
  std::size_t max_failures;
  bool may_queue;
};

class CheckAllowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(CheckAllowance, FailuresAndChecksUnderWayTogether) {
  const AllowanceCase& c = GetParam();
  EXPECT_EQ(MayQueueCheck(c.failures, c.in_flight, c.max_failures), c.may_queue);
}

const AllowanceCase kAllowanceCases[] = {
    {"a_fresh_source", 0, 0, 10, true},
    {"one_below_the_per_source_bound", 0, kChecksPerSource - 1, 100, true},
    {"at_the_per_source_bound", 0, kChecksPerSource, 100, false},
    {"failures_and_checks_one_below_the_limit", 6, 3, 10, true},
    {"failures_and_checks_at_the_limit", 7, 3, 10, false},
    {"one_failure_left_and_none_under_way", 9, 0, 10, true},
    {"one_failure_left_and_one_under_way", 9, 1, 10, false},
    {"a_limit_of_one_with_one_under_way", 0, 1, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Queue, CheckAllowance, ::testing::ValuesIn(kAllowanceCases),
                         zonewarden::testing::CaseName());

}  // namespace
}  // namespace zonewardend
