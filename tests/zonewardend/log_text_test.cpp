// Log lines about records: the escaping that keeps a record's text from forging a line or
// driving a terminal, and the outcome line's form.

#include "zonewardend/log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

// Compares exact output, first of EscapeLogText on single texts and then of OutcomeLogLine on
// whole outcomes. The two belong together: a log line separates its pairs with spaces, so a
// value's own spaces must be escaped for the line to be split correctly.
struct EscapeCase {
  std::string name;
  std::string text;
  std::string escaped;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, KeepsOnlyPrintableAsciiOtherThanSpaceAndBackslash) {
  EXPECT_EQ(EscapeLogText(GetParam().text), GetParam().escaped);
}

// The edge case holds 0x21 and 0x7e, the first and last characters kept. Escaping the backslash
// keeps the output unambiguous: a text that already reads a\x41 becomes a\x5cx41 and cannot pass
// for an escaped byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Escape,
    ::testing::Values(EscapeCase{"plain", "bob.dyn.example.net", "bob.dyn.example.net"},
                      EscapeCase{"empty", "", ""}, EscapeCase{"edges_kept", "!~", "!~"},
                      EscapeCase{"space", "a b", "a\\x20b"},
                      EscapeCase{"newline_forging_a_line", "bob\ngood user=alice",
                                 "bob\\x0agood\\x20user=alice"},
                      EscapeCase{"carriage_return", "a\rb", "a\\x0db"},
                      EscapeCase{"terminal_escape", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
                      EscapeCase{"backslash", "a\\x41", "a\\x5cx41"},
                      EscapeCase{"delete", "\x7f", "\\x7f"},
                      EscapeCase{"high_bytes", "\x80\xc3\xa9\xff", "\\x80\\xc3\\xa9\\xff"},
                      EscapeCase{"nul", std::string("a\0b", 3), "a\\x00b"}),
    CaseName{});

TEST(OutcomeLogLine, CodeThenThePairs) {
  Outcome outcome;
  outcome.code = ReplyCode::kGood;
  outcome.username = "bob";
  outcome.name = "bob.dyn.example.net";
  outcome.address = "1.2.3.4";
  outcome.peer = *ParseIpAddress("198.51.100.7");
  outcome.port = 40112;
  EXPECT_EQ(OutcomeLogLine(outcome),
            "good user=bob name=bob.dyn.example.net address=1.2.3.4 peer=198.51.100.7 "
            "port=40112");
}

// An empty name, address or detail drops its pair, while user= stays even without a value.
TEST(OutcomeLogLine, WhatIsNotKnownIsLeftOutButTheUser) {
  Outcome outcome;
  outcome.code = ReplyCode::kBadrecord;
  outcome.peer = *ParseIpAddress("2001:db8::7");
  outcome.port = 1;
  EXPECT_EQ(OutcomeLogLine(outcome), "badrecord user= peer=2001:db8::7 port=1");
  outcome.code = ReplyCode::kDnserr;
  outcome.detail = "SERVFAIL from 192.0.2.53";
  EXPECT_EQ(OutcomeLogLine(outcome),
            "dnserr user= peer=2001:db8::7 port=1 detail=SERVFAIL\\x20from\\x20192.0.2.53");
}

// The equals sign is not escaped, so name=evil remains readable, but with \x20 before it it is
// still part of the user's value.
TEST(OutcomeLogLine, ARecordsTextsCannotForgeAPair) {
  Outcome outcome;
  outcome.code = ReplyCode::kBadaddr;
  outcome.username = "bob name=evil\n";
  outcome.address = "AUTO\x1b[2J";
  outcome.peer = *ParseIpAddress("::ffff:198.51.100.7");
  outcome.port = 65535;
  const std::string line = OutcomeLogLine(outcome);
  EXPECT_EQ(line,
            "badaddr user=bob\\x20name=evil\\x0a address=AUTO\\x1b[2J peer=::ffff:198.51.100.7 "
            "port=65535");
  // Bytes above 0x7e fail whether char is signed or not: they are either negative or too large.
  for (const char c : line) {
    EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace zonewardend
