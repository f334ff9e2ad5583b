#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "fake_platform.h"
#include "invocation/invocation.h"

namespace zonewarden::testing {

// Whole runs of the program against the fake OS layer, with the service domain resolving
// to 192.0.2.7 unless a test says otherwise.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetWorld();
    world().hosts[kServiceDomain] = {192, 0, 2, 7};
    world().hosts["testbox"] = {10, 1, 2, 3};
  }

  static fake::World& world() { return fake::TheWorld(); }

  // Runs with these arguments (the program's name first); the exit status, or nullopt
  // when the run was still resending when it was stopped.
  std::optional<int> Run(std::vector<std::string> words) {
    arguments_ = std::move(words);
    return fake::RunWithArguments(arguments_);
  }

  // The arguments as the process list shows them after the run.
  const std::vector<std::string>& arguments() const { return arguments_; }

  std::size_t Count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(world().calls.begin(), world().calls.end(), call));
  }

 private:
  std::vector<std::string> arguments_;
};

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
