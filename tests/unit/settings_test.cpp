// The address-only form: the settings file's first line, read as text and split into
// username, password and domain.

#include <string>
#include <vector>

#include "run_fixture.h"

namespace zonewarden::testing {
namespace {

using Words = std::vector<std::string>;

struct LineCase {
  std::string name;
  std::string file;
  Words words;  // empty: the file is refused
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SettingsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SettingsLine, GivesTheFirstThreeWordsOfTheFirstLine) {
  const LineCase& c = GetParam();
  ASSERT_LE(c.file.size(), 600U);
  std::string start = c.file.substr(0, kSettingsReadLimit);
  const auto words = ScanSettingsLine(FirstSettingsLine(start));
  if (c.words.empty()) {
    EXPECT_FALSE(words.has_value());
    return;
  }
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ((Words{std::string((*words)[0]), std::string((*words)[1]), std::string((*words)[2])}),
            c.words);
}

const Words kAbc{"alice", "pw", "example.net"};

std::string Padded(std::size_t blanks, const std::string& tail) {
  return std::string(blanks, ' ') + tail;
}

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
    [](const auto& line) { return line.param.name; });

// --- Through the whole run -------------------------------------------------------------

class SettingsRun : public RunTest {};

TEST_F(SettingsRun, FillsTheRecordFromTheFileAndTheAddress) {
  struct Case {
    std::string address;
    std::string ip;
  };
  for (const Case& c : {Case{"auto", "AUTO"}, Case{"AUTO", "AUTO"}, Case{"Auto", "Auto"},
                        Case{"auto ", "auto "}, Case{"10.0.0.1", "10.0.0.1"}, Case{"-x", "-x"}}) {
    SetUp();
    world().settings_file = "alice pw example.net\n";
    EXPECT_EQ(Run({"zonewarden", c.address, "-d"}), std::nullopt);
    ASSERT_EQ(world().sends.size(), 4U) << c.address;
    EXPECT_EQ(world().sends[1], RecordOf("alice", "pw", c.ip, "example.net")) << c.address;
    EXPECT_EQ(Count(std::string{"read "} + kSettingsFilePath), 1U);
  }
}

TEST_F(SettingsRun, OptionAfterTheAddressSetsTheMode) {
  world().settings_file = "alice pw example.net\n";
  Run({"zonewarden", "auto", "-v"});
  EXPECT_EQ(world().out.substr(0, 50), "Waiting 10 seconds for remote to update routes...\n");
  EXPECT_NE(world().out.find("Sending IP Update.\n"), std::string::npos);
}

TEST_F(SettingsRun, EveryBadFileGivesTheOneMessageAndTheUsage) {
  const std::string message = std::string{"File "} + kSettingsFilePath +
                              " invalid.  Should be [username] [password] [domain].\n";
  struct Case {
    std::optional<std::string> file;
    bool read_fails;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{"alice pw dom\n", true}, Case{"", false},
                        Case{"\nalice pw dom\n", false}, Case{"alice pw\n", false}}) {
    SetUp();
    world().settings_file = c.file;
    world().settings_read_fails = c.read_fails;
    EXPECT_EQ(Run({"zonewarden", "auto", "-q"}), -1);
    EXPECT_EQ(world().err, message);
    EXPECT_EQ(world().out, UsageText("zonewarden"));
    EXPECT_EQ(Count("socket"), 0U);
  }
}

TEST_F(SettingsRun, OverlongWordsAndAddressAreRefused) {
  struct Case {
    std::string line;
    std::string address;
    std::string message;
  };
  const std::string n20(20, 'n');
  for (const Case& c : {
           Case{n20 + " pw dom", "auto", "username is too long (at most 19 characters).\n"},
           Case{"alice " + n20 + " dom", "auto", "password is too long (at most 19 characters).\n"},
           Case{"alice pw " + std::string(64, 'd'), "auto",
                "domain is too long (at most 63 characters).\n"},
           Case{"alice pw dom", "1234567890123456", "ip is too long (at most 15 characters).\n"},
       }) {
    SetUp();
    world().settings_file = c.line;
    EXPECT_EQ(Run({"zonewarden", c.address}), -1);
    EXPECT_EQ(world().err, c.message);
    EXPECT_EQ(world().out, UsageText("zonewarden"));
    EXPECT_EQ(Count("socket"), 0U);
  }
}

TEST_F(SettingsRun, LongestWordsFitTheirFields) {
  const std::string user(19, 'u');
  const std::string pass(19, 'p');
  const std::string domain(63, 'd');
  world().settings_file = user + " " + pass + " " + domain + "\n";
  Run({"zonewarden", "123.123.123.123", "-d"});
  ASSERT_EQ(world().sends.size(), 4U);
  EXPECT_EQ(world().sends[1], user + '\0' + pass + '\0' + "123.123.123.123" + '\0' + domain + '\0');
}

}  // namespace
}  // namespace zonewarden::testing
