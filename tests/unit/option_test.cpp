/*
 * Checks how the last word of an argument list sets the output mode. The count goes in as the
 * number of words and comes back one lower when the last word was taken as an option; otherwise it
 * stays and the mode is Normal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "invocation/command_line.h"

namespace zonewarden {
namespace {

struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  OutputMode mode;
  std::size_t count;
};

class TrailingOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TrailingOption, OnlyTheLastWordsFirstTwoCharactersCount) {
  // A copy, because the parameter is const and the function under test takes writable char
  // pointers. They point into c.args, so the loop must bind by reference.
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
// In the last row seven words end in -q -v: -v is taken, the count drops to 6, and -q stays behind
// as an ordinary word.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingOption,
    ::testing::Values(
        OptionCase{"empty_list", {}, M::Normal, 0},
        OptionCase{"name_alone", {"zonewarden"}, M::Normal, 1},
        // The program's own name is the last word when there are no arguments.
        OptionCase{"name_like_option", {"-verbose-name"}, M::Verbose, 0},
        OptionCase{"v", {"z", "-v"}, M::Verbose, 1}, OptionCase{"q", {"z", "-q"}, M::Quiet, 1},
        OptionCase{"d", {"z", "-d"}, M::NoDelay, 1},
        OptionCase{"vq_is_v", {"z", "-vq"}, M::Verbose, 1},
        OptionCase{"dx_is_d", {"z", "-dx"}, M::NoDelay, 1},
        OptionCase{"capital_V", {"z", "-V"}, M::Normal, 2},
        OptionCase{"capital_Q", {"z", "-Q"}, M::Normal, 2},
        OptionCase{"capital_D", {"z", "-D"}, M::Normal, 2},
        OptionCase{"other_letter", {"z", "-x"}, M::Normal, 2},
        OptionCase{"lone_dash", {"z", "-"}, M::Normal, 2},
        OptionCase{"empty_word", {"z", ""}, M::Normal, 2},
        OptionCase{"no_dash", {"z", "v"}, M::Normal, 2},
        OptionCase{"two_dashes", {"z", "--v"}, M::Normal, 2},
        OptionCase{"option_not_last", {"z", "-v", "a"}, M::Normal, 3},
        OptionCase{"only_the_last_of_two", {"z", "a", "b", "c", "d", "-q", "-v"}, M::Verbose, 6}),
    ::zonewarden::testing::CaseName{});

}  // namespace
}  // namespace zonewarden
