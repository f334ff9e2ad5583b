#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "case_name.h"
#include "fake_platform.h"

namespace zonewarden::testing {

using Words = std::vector<std::string>;

inline constexpr std::optional<int> kStillResending = std::nullopt;

// Values at each field's limit, and one character past it.
inline const std::string kLongestUsername(19, 'u');
inline const std::string kLongestPassword(19, 'p');
inline const std::string kLongestIp = "255.255.255.255";
inline const std::string kLongestDomain(63, 'd');
inline const std::string kOverlongName(20, 'n');
inline const std::string kOverlongIp(16, '1');
inline const std::string kOverlongDomain(64, 'd');

// The refusal of a value too long for its field.
inline std::string TooLong(const std::string& field, int limit) {
  return field + " is too long (at most " + std::to_string(limit) + " characters).\n";
}

// A record's 120 bytes built field by field, for comparing with what went out.
inline std::string RecordOf(std::string_view username, std::string_view password,
                            std::string_view ip, std::string_view domain) {
  std::string bytes(120, '\0');
  bytes.replace(0, username.size(), username);
  bytes.replace(20, password.size(), password);
  bytes.replace(40, ip.size(), ip);
  bytes.replace(56, domain.size(), domain);
  return bytes;
}

inline std::string UsageText(const std::string& program) {
  const std::string domain = kServiceDomain;
  return "\n" + program +
         ": Wrong command line arguments.\nrun like:\n"
         "\nVersion .95 (11-30-96)\n\n"
         "\"Zonewarden [IP] [username] [password] [domain] [-v/q/d]\"\n"
         "domain should always be \"" +
         domain +
         "\", and the IP must be numeric.\n"
         "\n\t\t---OR---\n\n"
         "Zonewarden [username] [password] [-v/q/d]\n\""
         "To do this, you need to be on the \"" +
         domain +
         "\" domain.\n"
         "In both cases, -v prints verbose messages, -q disables all message\n"
         "and -d disables the route update delay (only one of v,q, and d \n"
         "may be used).\n";
}

// Whole runs of the program against the fake OS layer, in a fresh world for each test.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetWorld(); }

  static fake::World& world() { return fake::TheWorld(); }

  // Runs with these arguments (the program's name first); the exit status, or nullopt
  // when the run was still resending when it was stopped.
  std::optional<int> Run(const Words& words) { return fake::RunWithArguments(words); }

  // A run whose values either all fit (refusal empty: the update record goes out as
  // record) or one of which is refused before anything is sent.
  void ExpectSentOrRefused(std::optional<int> status, const std::string& refusal,
                           const std::string& record) {
    if (refusal.empty()) {
      EXPECT_EQ(status, kStillResending);
      ASSERT_EQ(world().sends.size(), 4U);
      EXPECT_EQ(world().sends[1], record);
      EXPECT_EQ(world().err, "");
      return;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(world().err, refusal);
    EXPECT_EQ(world().out, UsageText("zonewarden"));
    EXPECT_EQ(Count("socket"), 0U);
  }

  std::size_t Count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(world().calls.begin(), world().calls.end(), call));
  }
};

// A parameterised run: the case's table row is GetParam().
template <typename Case>
class RunCase : public RunTest, public ::testing::WithParamInterface<Case> {};

}  // namespace zonewarden::testing
