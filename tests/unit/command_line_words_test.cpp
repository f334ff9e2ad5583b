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
  std::string overwritten;  // the line after OverwriteCommandLineWord
};

class CommandLineWords : public ::testing::TestWithParam<WordCase> {};

// The same rules on the system's wide copy of the line as on its narrow one.
std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

TEST_P(CommandLineWords, OverwritesExactlyTheWord) {
  const WordCase& c = GetParam();
  std::string narrow = c.line;
  platform::OverwriteCommandLineWord(std::span<char>{narrow}, c.index);
  EXPECT_EQ(narrow, c.overwritten);

  std::wstring wide = Wide(c.line);
  platform::OverwriteCommandLineWord(std::span<wchar_t>{wide}, c.index);
  EXPECT_EQ(wide, Wide(c.overwritten));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineWords,
    ::testing::Values(
        WordCase{"full_form", "zw 1.2.3.4 bob secret example.net", 3,
                 "zw 1.2.3.4 bob xxxxxx example.net"},
        WordCase{"program_name_quoted_with_blanks", R"("C:\Program Files\zw.exe" alice pw -d)", 2,
                 R"("C:\Program Files\zw.exe" alice xx -d)"},
        WordCase{"quote_inside_program_name_ends_nothing", R"(Z:\a"b\zw.exe alice pw)", 2,
                 R"(Z:\a"b\zw.exe alice xx)"},
        WordCase{"backslash_before_quote_in_program_name_is_no_escape", R"("Z:\dir\" alice pw)", 1,
                 R"("Z:\dir\" xxxxx pw)"},
        WordCase{"quoted_word_with_a_blank", R"(zw alice "my pass" -d)", 2,
                 "zw alice xxxxxxxxx -d"},
        WordCase{"escaped_quote_is_part_of_the_word", R"(zw alice pa\"ss -d)", 2,
                 "zw alice xxxxxx -d"},
        WordCase{"even_backslashes_then_quote_opens_quoting", R"(zw alice p\\"a b" -d)", 2,
                 "zw alice xxxxxxxx -d"},
        WordCase{"backslashes_without_quote_are_plain", R"(zw alice p\\\q -d)", 2,
                 "zw alice xxxxx -d"},
        WordCase{"doubled_quote_inside_quotes_keeps_quoting", R"(zw alice "p""q r" -d)", 2,
                 "zw alice xxxxxxxx -d"},
        WordCase{"tabs_and_runs_of_blanks", "zw\t alice \t  pw  -d", 2, "zw\t alice \t  xx  -d"},
        WordCase{"empty_quoted_word", R"(zw alice "" -d)", 2, "zw alice xx -d"},
        WordCase{"unclosed_quote_runs_to_the_end", R"(zw alice "pw -d)", 2, "zw alice xxxxxx"},
        WordCase{"same_text_in_an_earlier_word_stays", "zw pw pw -d", 2, "zw pw xx -d"},
        WordCase{"missing_word_changes_nothing", "zw alice   ", 2, "zw alice   "},
        WordCase{"empty_line", "", 2, ""}),
    CaseName{});

TEST(CommandLineWordExtent, ProgramNameIsWordZero) {
  const std::string line = R"("C:\x y\zw.exe" a)";
  const auto word = platform::FindCommandLineWord(std::span<const char>{line}, 0);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->begin, 0U);
  EXPECT_EQ(word->end, line.find(" a"));
}

}  // namespace

}  // namespace zonewarden::testing
