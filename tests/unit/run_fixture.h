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

// Whole runs of the program against the fake OS layer, in a fresh world for each test.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetWorld(); }

  static fake::World& world() { return fake::TheWorld(); }

  // Runs with these arguments (the program's name first); the exit status, or nullopt
  // when the run was still resending when it was stopped.
  std::optional<int> Run(Words words) {
    arguments_ = std::move(words);
    return fake::RunWithArguments(arguments_);
  }

  // The arguments as the process list shows them after the run.
  const Words& arguments() const { return arguments_; }

  std::size_t Count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(world().calls.begin(), world().calls.end(), call));
  }

 private:
  Words arguments_;
};

// A parameterised run: the case's table row is GetParam().
template <typename Case>
class RunCase : public RunTest, public ::testing::WithParamInterface<Case> {};

inline constexpr std::optional<int> kStillResending = std::nullopt;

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

}  // namespace zonewarden::testing
