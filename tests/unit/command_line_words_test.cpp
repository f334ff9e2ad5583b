/*
 * Cuts one word out of a raw command line in place and checks what stays, under rules where quotes
 * and backslashes decide where a word ends. Each table row goes through the same check twice, on a
 * narrow and on a wide copy of the line, so both instantiations must agree. The buffer cannot
 * shrink, so the text behind the word moves forward and the returned length tells where the freed
 * NULs begin. A last test asks the word finder directly for the extent of the program's name.
 */
#include "platform/command_line_words.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "case_name.h"

namespace zonewarden::testing {

namespace {

struct WordCase {
  std::string name;
  std::string line;
  std::size_t index;
  std::string left;  // the line after RemoveCommandLineWord, up to the freed NULs
};

class CommandLineWords : public ::testing::TestWithParam<WordCase> {};

// The same rules on the system's wide copy of the line as on its narrow one.
std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

// The line keeps its size, and all behind what is left of it is NULs.
template <typename Text>
void ExpectLeftThenNuls(const Text& line, std::size_t length, const Text& left) {
  EXPECT_EQ(length, left.size());
  EXPECT_EQ(line.substr(0, length), left);
  // In the full_form row the line has 33 characters and 27 are left, so the last six must be NULs.
  EXPECT_EQ(line.substr(length), Text(line.size() - length, {}));
}

TEST_P(CommandLineWords, TakesOutExactlyTheWord) {
  const WordCase& c = GetParam();
  std::string narrow = c.line;
  const std::size_t narrow_left = platform::RemoveCommandLineWord(std::span<char>{narrow}, c.index);
  EXPECT_EQ(narrow.size(), c.line.size());
  ExpectLeftThenNuls(narrow, narrow_left, c.left);

  std::wstring wide = Wide(c.line);
  const std::size_t wide_left = platform::RemoveCommandLineWord(std::span<wchar_t>{wide}, c.index);
  ExpectLeftThenNuls(wide, wide_left, Wide(c.left));
}

// Quoting differs between word 0 and the later words. In the program's name a backslash is plain,
// so "Z:\dir\" ends at its second quote. Later, \" is a character of the word, while \\" is one
// backslash and a quote that opens quoting, so the blank in p\\"a b" belongs to the word.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineWords,
    ::testing::Values(
        WordCase{"full_form", "zw 1.2.3.4 bob secret example.net", 3,
                 "zw 1.2.3.4 bob  example.net"},
        WordCase{"program_name_quoted_with_blanks", R"("C:\Program Files\zw.exe" alice pw -d)", 2,
                 R"("C:\Program Files\zw.exe" alice  -d)"},
        WordCase{"quote_inside_program_name_ends_nothing", R"(Z:\a"b\zw.exe alice pw)", 2,
                 R"(Z:\a"b\zw.exe alice )"},
        WordCase{"backslash_before_quote_in_program_name_is_no_escape", R"("Z:\dir\" alice pw)", 1,
                 R"("Z:\dir\"  pw)"},
        WordCase{"quoted_word_with_a_blank", R"(zw alice "my pass" -d)", 2, "zw alice  -d"},
        WordCase{"escaped_quote_is_part_of_the_word", R"(zw alice pa\"ss -d)", 2, "zw alice  -d"},
        WordCase{"even_backslashes_then_quote_opens_quoting", R"(zw alice p\\"a b" -d)", 2,
                 "zw alice  -d"},
        WordCase{"backslashes_without_quote_are_plain", R"(zw alice p\\\q -d)", 2, "zw alice  -d"},
        WordCase{"doubled_quote_inside_quotes_keeps_quoting", R"(zw alice "p""q r" -d)", 2,
                 "zw alice  -d"},
        WordCase{"tabs_and_runs_of_blanks", "zw\t alice \t  pw  -d", 2, "zw\t alice \t    -d"},
        WordCase{"empty_quoted_word", R"(zw alice "" -d)", 2, "zw alice  -d"},
        WordCase{"unclosed_quote_runs_to_the_end", R"(zw alice "pw -d)", 2, "zw alice "},
        WordCase{"same_text_in_an_earlier_word_stays", "zw pw pw -d", 2, "zw pw  -d"},
        WordCase{"missing_word_changes_nothing", "zw alice   ", 2, "zw alice   "},
        WordCase{"empty_line", "", 2, ""}),
    CaseName{});

// The end is one past the closing quote, here 15: thirteen characters of path and two quotes. The
// blank inside the path must not end the word.
TEST(CommandLineWordExtent, ProgramNameIsWordZero) {
  const std::string line = R"("C:\x y\zw.exe" a)";
  const auto word = platform::FindCommandLineWord(std::span<const char>{line}, 0);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->begin, 0U);
  EXPECT_EQ(word->end, line.find(" a"));
}

}  // namespace

}  // namespace zonewarden::testing
