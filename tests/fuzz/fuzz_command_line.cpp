// The command line: an argument vector made from the input (words split at NUL bytes)
// through the option, the choice of form, the length checks and the filling of the
// record. Every form either refuses with the usage text or sends each value unchanged.

#include <cstddef>
#include <cstdint>

#include "build_config.h"
#include "fuzz_support.h"

namespace {

using zonewarden::fuzz::Check;

// Looks at the first two bytes only, so "-debug" counts as an option just as "-d" does, while a
// lone "-" does not.
bool IsOption(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && (word[1] == 'v' || word[1] == 'q' || word[1] == 'd');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  // The bound is at <= size, so that text after the last NUL counts as a word even when it is
  // empty: "a" and a NUL give "a" and "", and an empty input gives one empty word.
  for (std::size_t at = 0; at <= input.size() && words.size() < 9;) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    words.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  // RunWith takes the words by non-const reference, so the checks below compare with a copy made
  // before the run.
  const std::vector<std::string> given = words;

  zonewarden::fake::World& world = zonewarden::fuzz::FreshWorld();
  world.settings_file = "alice pw example.net\n";
  const int status = zonewarden::fuzz::RunWith(words);
  const auto fields = zonewarden::fuzz::CheckWire(world);

  std::size_t count = given.size();
  // Only the last word can be an option. What is left counts the program's own name: 5 is the full
  // form, 3 username and password, 2 the address alone.
  if (count > 0 && IsOption(given[count - 1])) {
    --count;
  }
  if (count != 5 && count != 3 && count != 2) {
    Check(status == -1, "a command line that fits no form was not refused");
  }
  if (status == -1) {
    Check(
        world.sends.empty() && world.out.find("Wrong command line arguments.") != std::string::npos,
        "a refusal without the usage text, or after sending");
    // When the count fits a form, the one accepted reason for a refusal is a value that is too
    // long.
    Check(count != 5 && count != 3 && count != 2
              ? world.err.empty()
              : world.err.find(" is too long") != std::string::npos,
          "a refusal for no reason");
    return 0;
  }
  Check(status == zonewarden::fuzz::kStillResending,
        "a run that fits a form did not reach the resends");
  if (count == 5) {
    Check(fields.ip == given[1] && fields.password == given[3] && fields.domain == given[4],
          "the full form changed a value");
    // A username under six bytes is not compared: "alice" is passed over, "robert" must arrive
    // unchanged.
    Check(given[2].size() < 6 || fields.username == given[2], "the full form changed the username");
  } else if (count == 3) {
    Check(fields.password == given[2] && fields.ip == "10.1.2.3" &&
              fields.domain == zonewarden::kServiceDomain,
          "the username-and-password form sent the wrong values");
  } else {
    // Only the exact lower-case "auto" is expected as "AUTO"; "Auto" must be sent as it stands.
    Check(fields.ip == (given[1] == "auto" ? "AUTO" : given[1]), "the address-only form's ip");
  }
  return 0;
}
