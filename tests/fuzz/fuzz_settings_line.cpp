// The settings file: any bytes as its content, through the text-mode reading of the first
// line, the word scan, and the whole address-only form.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

using zonewarden::fuzz::Check;

// The terminating NUL of the literal is not part of the view, so a NUL byte does not count as
// white space and needs its own check below.
bool IsWhiteSpace(char c) {
  return std::string_view{" \t\n\v\f\r"}.find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);

  // A named string, because the line and the words found in it are views into this buffer and are
  // used until the end of the run.
  const std::string start = file.substr(0, zonewarden::kSettingsReadLimit);
  const std::string_view line = zonewarden::FirstSettingsLine(start);
  Check(line.size() <= zonewarden::kSettingsLineLimit, "the line is longer than 499 characters");
  Check(line.data() == start.data(), "the line does not start the file");
  // The line may keep its line feed, but only as its last byte: in "a b c" with a line feed, size
  // 6, it must be at 5.
  Check(line.find('\n') == std::string_view::npos || line.find('\n') == line.size() - 1,
        "the line runs past its line feed");
  const auto words = zonewarden::ScanSettingsLine(line);
  if (words) {
    // The words are views into the line, so their pointers show their places. In "bob pw d.net",
    // bob ends at 3 and pw starts at 4; a word that began before 3 would overlap or be out of
    // order.
    const char* previous_end = line.data();
    for (const std::string_view word : *words) {
      Check(!word.empty(), "an empty word");
      Check(std::none_of(word.begin(), word.end(), IsWhiteSpace), "white space inside a word");
      Check(word.find('\0') == std::string_view::npos, "a word past the NUL");
      Check(word.data() >= previous_end && word.data() + word.size() <= line.data() + line.size(),
            "a word outside the line, or out of order");
      previous_end = word.data() + word.size();
    }
  }

  zonewarden::fake::World& world = zonewarden::fuzz::FreshWorld();
  world.settings_file = file;
  std::vector<std::string> args{"zonewarden", "auto", "-d"};
  const int status = zonewarden::fuzz::RunWith(args);
  const auto fields = zonewarden::fuzz::CheckWire(world);
  // The direct scan above predicts what the whole program must do with the same file: no words
  // means a refusal with the format message.
  if (!words) {
    Check(status == -1 && world.err.find("invalid.  Should be") != std::string::npos,
          "a bad file was not refused");
  } else if (status == zonewarden::fuzz::kStillResending) {
    // The password and domain come from the second and third words, the address from the "auto"
    // argument; the first word is not compared here.
    Check(fields.password == (*words)[1] && fields.domain == (*words)[2] && fields.ip == "AUTO",
          "the record does not hold the file's words");
  } else {
    // The scan does not judge the words' lengths against the record's fields, so a word too long
    // for its field is the one reason left for a refusal.
    Check(status == -1 && world.err.find(" is too long") != std::string::npos,
          "a good file was refused for no reason");
  }
  return 0;
}
