#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation/invocation.h"

namespace zonewarden {
namespace {

struct OptionCase {
  std::vector<std::string> args;
  OutputMode mode;
  std::size_t count;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << '[' << arg << ']';
}

class TrailingOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TrailingOption, OnlyTheLastWordsFirstTwoCharactersCount) {
  OptionCase c = GetParam();
  std::vector<char*> pointers;
  for (auto& arg : c.args) {
    pointers.push_back(arg.data());
  }
  std::size_t count = pointers.size();
  EXPECT_EQ(ReadTrailingOption(pointers, count), c.mode);
  EXPECT_EQ(count, c.count);
}

using M = OutputMode;
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingOption,
    ::testing::Values(
        OptionCase{{}, M::Normal, 0}, OptionCase{{"zonewarden"}, M::Normal, 1},
        OptionCase{{"-verbose-name"}, M::Verbose, 0},  // the program's own name is the last word
        OptionCase{{"z", "-v"}, M::Verbose, 1}, OptionCase{{"z", "-q"}, M::Quiet, 1},
        OptionCase{{"z", "-d"}, M::NoDelay, 1}, OptionCase{{"z", "-vq"}, M::Verbose, 1},
        OptionCase{{"z", "-dx"}, M::NoDelay, 1}, OptionCase{{"z", "-V"}, M::Normal, 2},
        OptionCase{{"z", "-Q"}, M::Normal, 2}, OptionCase{{"z", "-D"}, M::Normal, 2},
        OptionCase{{"z", "-x"}, M::Normal, 2}, OptionCase{{"z", "-"}, M::Normal, 2},
        OptionCase{{"z", ""}, M::Normal, 2}, OptionCase{{"z", "v"}, M::Normal, 2},
        OptionCase{{"z", "--v"}, M::Normal, 2}, OptionCase{{"z", "-v", "a"}, M::Normal, 3},
        OptionCase{{"z", "a", "b", "c", "d", "-q", "-v"}, M::Verbose, 6}));

}  // namespace
}  // namespace zonewarden
