// The reply as a terminal is shown it: nothing that could drive the terminal gets
// through, and nothing else changes.

#include "update_client/terminal_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "case_name.h"
#include "update_client/exchange.h"

namespace zonewarden::testing {
namespace {

struct TextCase {
  std::string name;
  std::string text;
  std::string shown;
};

class TerminalText : public ::testing::TestWithParam<TextCase> {};

// The room allows kMostShownPerByte characters for each byte of a reply of kReplyLimit, so no case
// here is cut short.
TEST_P(TerminalText, KeepsPrintableTextAndShowsOtherBytesInOctal) {
  std::array<char, kReplyLimit * kMostShownPerByte> room{};
  EXPECT_EQ(TerminalSafeText(GetParam().text, room), GetParam().shown);
}

// Escapes are a backslash and three octal digits: 0x1b is 27, shown as \033. The kept range runs
// from blank to tilde, with 0x1f and 0x7f escaped on either side. A backslash in the reply is not
// doubled, and the bytes of a UTF-8 character are escaped one by one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalText,
    ::testing::Values(TextCase{"printable_ascii", " Update OK ~!\"#\\", " Update OK ~!\"#\\"},
                      TextCase{"tab_and_line_feed_kept", "a\tb\nc", "a\tb\nc"},
                      TextCase{"title_change", "\x1b]0;owned\x07", "\\033]0;owned\\007"},
                      TextCase{"clipboard_write", "\x1b]52;c;QQ==\x1b\\", "\\033]52;c;QQ==\\033\\"},
                      TextCase{"carriage_return", "ok\r\n", "ok\\015\n"},
                      TextCase{"lowest_control_bytes", "\x01\x08\x0b\x0c\x1f",
                               "\\001\\010\\013\\014\\037"},
                      TextCase{"delete", "\x7f", "\\177"},
                      TextCase{"high_bytes", "\x80\x9b\xc3\xa9\xff", "\\200\\233\\303\\251\\377"},
                      TextCase{"empty", "", ""}),
    CaseName{});

// The longest reply of the worst bytes fills the room exactly.
TEST(TerminalTextRoom, HoldsTheLongestReplyOfEscapedBytes) {
  std::array<char, kReplyLimit * kMostShownPerByte> room{};
  // The input string is gone after this statement, so the view has to refer to room for the checks
  // below to hold.
  const std::string_view shown = TerminalSafeText(std::string(kReplyLimit, '\xff'), room);
  ASSERT_EQ(shown.size(), room.size());
  // Steps one escape at a time, which works because each 0xff byte takes the full
  // kMostShownPerByte characters.
  for (std::size_t at = 0; at < shown.size(); at += kMostShownPerByte) {
    ASSERT_EQ(shown.substr(at, kMostShownPerByte), "\\377") << at;
  }
}

// The "a" takes one place and the escape four, which leaves one of six. The b is still not
// written, although it would fit. The literal is split because b and c would otherwise be read as
// part of the hex escape.
TEST(TerminalTextRoom, StopsAtTheEndOfTooSmallARoom) {
  std::array<char, 6> room{};
  EXPECT_EQ(TerminalSafeText("a\x1b"
                             "bc",
                             room),
            "a\\033");
}

}  // namespace
}  // namespace zonewarden::testing
