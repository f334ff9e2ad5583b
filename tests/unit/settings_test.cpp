// The address-only form: the settings file's first line, read as text and split into
// username, password and domain.

#include <string>
#include <vector>

#include "invocation/settings_line.h"
#include "run_fixture.h"

namespace zonewarden::testing {
namespace {

struct LineCase {
  std::string name;
  // Kept as a std::string because some cases hold NUL bytes, which would end a plain C string
  // early.
  std::string file;
  Words words;  // empty: the file is refused
};

class SettingsLine : public ::testing::TestWithParam<LineCase> {};

// Runs the two parsing steps in order: the text up to kSettingsReadLimit goes to
// FirstSettingsLine, and its result goes to ScanSettingsLine. An empty expectation means the scan
// has to give no value at all, not a shorter list of words.
TEST_P(SettingsLine, GivesTheFirstThreeWordsOfTheFirstLine) {
  const LineCase& c = GetParam();
  ASSERT_LE(c.file.size(), 600U);
  // Held in a named variable, so that anything in words that points into it stays valid until the
  // comparison below. For a file shorter than the limit, substr takes what there is.
  std::string start = c.file.substr(0, kSettingsReadLimit);
  const auto words = ScanSettingsLine(FirstSettingsLine(start));
  if (c.words.empty()) {
    EXPECT_FALSE(words.has_value());
    return;
  }
  // ASSERT rather than EXPECT: the next line dereferences words, so the test has to stop here
  // without a value.
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ((Words{std::string((*words)[0]), std::string((*words)[1]), std::string((*words)[2])}),
            c.words);
}

// Shared by the cases where line ends, spacing or trailing text must make no difference to the
// result.
const Words kAbc{"alice", "pw", "example.net"};

// Leading blanks add no word but do use up characters, so they move the words to an exact distance
// from the start of the file.
std::string Padded(std::size_t blanks, const std::string& tail) {
  return std::string(blanks, ' ') + tail;
}

// The padded cases pin the cut after character 499. With 494 blanks, "a b c" puts c at character
// 499 and it counts; with 495 it is character 500 and the file is refused. With 480 blanks and "u
// p ", 484 characters are used, so 15 of the 30 d's remain and the shortened word is accepted. The
// 0x1a byte is dropped at the very end of the text but stays in the word when a line feed follows.
// The NUL cases pass explicit lengths (22 and 23), as the literal would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLine,
    ::testing::Values(
        LineCase{"plain", "alice pw example.net\n", kAbc},
        LineCase{"no_line_feed", "alice pw example.net", kAbc},
        LineCase{"crlf", "alice pw example.net\r\n", kAbc},
        LineCase{"end_of_text_mark_last", "alice pw example.net\x1a", kAbc},
        LineCase{"end_of_text_mark_not_last",
                 "alice pw example.net\x1a\n",
                 {"alice", "pw", "example.net\x1a"}},
        LineCase{"end_of_text_mark_alone_ends_words", "alice pw\x1a", {}},
        LineCase{"all_six_white_spaces", " \t\v\f\ralice\t\tpw \v\f example.net\r\n", kAbc},
        LineCase{"fourth_word_ignored", "alice pw example.net extra words\n", kAbc},
        LineCase{"second_line_never_read", "alice pw\nexample.net\n", {}},
        LineCase{"empty_first_line", "\nalice pw example.net\n", {}},
        LineCase{"blank_first_line", " \t \r\nalice pw example.net\n", {}},
        LineCase{"empty_file", "", {}}, LineCase{"one_word", "alice\n", {}},
        LineCase{"nul_ends_the_scan", std::string("alice pw\0 example.net\n", 22), {}},
        LineCase{"nul_after_three_words", std::string("alice pw example.net\0x\n", 23), kAbc},
        LineCase{"bytes_kept_unchanged",
                 "\x80\xff\x01 p\x7fw \x1b"
                 "d\n",
                 {"\x80\xff\x01", "p\x7fw",
                  "\x1b"
                  "d"}},
        LineCase{"third_word_at_character_499", Padded(494, "a b c\n"), {"a", "b", "c"}},
        LineCase{"third_word_past_character_499", Padded(495, "a b c\n"), {}},
        LineCase{"word_cut_at_character_499",
                 Padded(480, "u p " + std::string(30, 'd')),
                 {"u", "p", std::string(15, 'd')}},
        LineCase{"crlf_at_the_limit", Padded(492, "a b cd\r\nx"), {"a", "b", "cd"}}),
    CaseName{});

// --- Through the whole run -------------------------------------------------------------

struct AddressCase {
  std::string name;
  std::string address;
  // The address as the record must carry it, which differs from the argument when that is "auto".
  std::string ip;
};

using SettingsAddress = RunCase<AddressCase>;

// The file gives username, password and domain in that order, while the record has the address
// between password and domain. The record is looked for in the second of the four sends, and the
// file has to be read exactly once, however many sends follow.
TEST_P(SettingsAddress, FillsTheRecordFromTheFileAndTheAddress) {
  world().settings_file = "alice pw example.net\n";
  EXPECT_EQ(Run({"zonewarden", GetParam().address, "-d"}), kStillResending);
  ASSERT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().sends[1], RecordOf("alice", "pw", GetParam().ip, "example.net"));
  EXPECT_EQ(Count(std::string{"read "} + kSettingsFilePath), 1U);
}

// Exactly "auto" becomes "AUTO"; other spellings, such as "Auto" or "auto" with a trailing blank,
// pass through unchanged. "-x" in the address position is taken as an address, not as an option.
INSTANTIATE_TEST_SUITE_P(Addresses, SettingsAddress,
                         ::testing::Values(AddressCase{"auto", "auto", "AUTO"},
                                           AddressCase{"AUTO", "AUTO", "AUTO"},
                                           AddressCase{"Auto", "Auto", "Auto"},
                                           AddressCase{"auto_and_blank", "auto ", "auto "},
                                           AddressCase{"numeric", "10.0.0.1", "10.0.0.1"},
                                           AddressCase{"dash_x", "-x", "-x"}),
                         CaseName{});

class SettingsRun : public RunTest {};

TEST_F(SettingsRun, OptionAfterTheAddressSetsTheMode) {
  world().settings_file = "alice pw example.net\n";
  Run({"zonewarden", "auto", "-v"});
  // The expected line is 50 characters long with its line feed, so this checks that it comes first
  // in the output.
  EXPECT_EQ(world().out.substr(0, 50), "Waiting 10 seconds for remote to update routes...\n");
  EXPECT_NE(world().out.find("Sending IP Update.\n"), std::string::npos);
}

struct BadFileCase {
  std::string name;
  // nullopt stands for no file at all, as opposed to an empty string, which is a file without
  // content.
  std::optional<std::string> file;
  bool read_fails;
};

using BadSettingsFile = RunCase<BadFileCase>;

// Every way of failing has to look the same to the user: the message on err, the usage on out and
// -1 as the result. The socket count shows that the refusal comes before any network use.
TEST_P(BadSettingsFile, GivesTheOneMessageAndTheUsage) {
  const std::string message = std::string{"File "} + kSettingsFilePath +
                              " invalid.  Should be [username] [password] [domain].\n";
  world().settings_file = GetParam().file;
  world().settings_read_fails = GetParam().read_fails;
  EXPECT_EQ(Run({"zonewarden", "auto", "-q"}), -1);
  EXPECT_EQ(world().err, message);
  EXPECT_EQ(world().out, UsageText("zonewarden"));
  EXPECT_EQ(Count("socket"), 0U);
}

// The read_fails case has a valid line as its content, so its refusal can come from the failed
// read alone.
INSTANTIATE_TEST_SUITE_P(Files, BadSettingsFile,
                         ::testing::Values(BadFileCase{"missing", std::nullopt, false},
                                           BadFileCase{"read_fails", "alice pw dom\n", true},
                                           BadFileCase{"empty", "", false},
                                           BadFileCase{"empty_first_line", "\nalice pw dom\n",
                                                       false},
                                           BadFileCase{"two_words", "alice pw\n", false}),
                         CaseName{});

struct WordLimitCase {
  std::string name;
  std::string line;
  std::string address;
  std::string refusal;  // empty: the words fit and go out as the record below
  std::string record;
};

using SettingsWordLimit = RunCase<WordLimitCase>;

TEST_P(SettingsWordLimit, LongestWordsFitAndLongerOnesAreRefused) {
  const WordLimitCase& c = GetParam();
  world().settings_file = c.line;
  ExpectSentOrRefused(Run({"zonewarden", c.address, "-d"}), c.refusal, c.record);
}

// Each refused case has one field too long and the rest short, so the message must name that
// field; the ip case uses 16 characters against a limit of 15. In the expected record every field
// ends in a NUL, the last one too. The NULs are added as characters, because adding the literal
// "\0" would append nothing.
INSTANTIATE_TEST_SUITE_P(
    EachField, SettingsWordLimit,
    ::testing::Values(
        WordLimitCase{"all_fit",
                      kLongestUsername + " " + kLongestPassword + " " + kLongestDomain + "\n",
                      "123.123.123.123", "",
                      kLongestUsername + '\0' + kLongestPassword + '\0' + "123.123.123.123" + '\0' +
                          kLongestDomain + '\0'},
        WordLimitCase{"username", kOverlongName + " pw dom", "auto", TooLong("username", 19), ""},
        WordLimitCase{"password", "alice " + kOverlongName + " dom", "auto",
                      TooLong("password", 19), ""},
        WordLimitCase{"domain", "alice pw " + kOverlongDomain, "auto", TooLong("domain", 63), ""},
        WordLimitCase{"ip", "alice pw dom", "1234567890123456", TooLong("ip", 15), ""}),
    CaseName{});

}  // namespace
}  // namespace zonewarden::testing
