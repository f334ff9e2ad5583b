// The users file: any bytes as its content. A file taken holds only users the service can
// check; a refusal names a line of the file; and the passwd command's replacement keeps
// every other line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service_fuzz_support.h"
#include "zonewardend/dns_name.h"
#include "zonewardend/users_file.h"

namespace {

using zonewardend::fuzz::Check;

// The lines of text, each with its line ending, for the byte-for-byte comparison.
std::vector<std::string_view> RawLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    // Without a further line feed, find gives npos and the minimum falls back to the last
    // character: "a\nb" splits into "a\n" and "b". The loop runs only on text that isn't empty, so
    // size() - 1 can't wrap.
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

void CheckTaken(std::string_view text, const zonewardend::UsersFile& users) {
  // Starting at 0 makes the first user's line at least 1, and the strict comparison below allows
  // one user per line.
  std::size_t previous_line = 0;
  for (const zonewardend::User& user : users.users) {
    Check(zonewardend::IsHostLabel(user.name) && user.name.size() <= zonewardend::kUserNameLimit,
          "a user name the record can't carry as a label");
    // Compares addresses, so of two users that the lookup takes for the same name, one would fail
    // here.
    Check(zonewardend::FindUser(users, user.name) == &user, "a user shadowed by another");
    Check(!user.hash.empty(), "an empty hash");
    Check(user.line > previous_line && user.line <= zonewardend::fuzz::LineCount(text),
          "a user's line out of order or outside the file");
    previous_line = user.line;
    // Comes after the range check, since LineOf needs a line that exists.
    const std::string_view line = zonewardend::fuzz::LineOf(text, user.line);
    Check(line.starts_with(user.name + ":" + user.hash), "the user is not the line's");
    // A line longer than name, colon and hash must have given domains: "bob:h" is 3 + 1 + 1
    // characters and needs none.
    Check(line.size() == user.name.size() + 1 + user.hash.size() || !user.domains.empty(),
          "a line's domains lost");
    for (const std::string& domain : user.domains) {
      Check(zonewardend::IsHostName(domain) && zonewardend::fuzz::IsCanonical(domain),
            "a listed domain not kept canonical");
      Check(zonewardend::UserMayUseDomain(user, domain), "a listed domain the user may not use");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zonewardend::UsersFile users;
  zonewardend::LineError error;
  const bool taken = zonewardend::ParseUsersFile(text, users, error);
  if (taken) {
    CheckTaken(text, users);
  } else {
    Check(error.line >= 1 && error.line <= zonewardend::fuzz::LineCount(text),
          "a refusal names no line of the file");
    Check(!error.what.empty(), "a refusal says nothing");
    // Holds even when good lines came before the refused one.
    Check(users.users.empty(), "a refused file changed the users");
  }

  // A user the file has no line for goes at the end; everything before stays.
  const std::string appended = zonewardend::ReplaceUserLine(text, "fuzz-new-user", "$y$x", {});
  // Empty text counts as ended, so the first user added gets no blank line before it.
  const bool ends_with_feed = text.empty() || text.back() == '\n';
  // Searches the raw lines, because a refused file leaves users empty although it may still have a
  // line for this name.
  const bool has_user = [&] {
    const auto lines = RawLines(text);
    return std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
      if (line.ends_with('\n')) {
        line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
      }
      // A line without a colon is compared whole, which is why its line ending is taken off first.
      return zonewardend::EqualsIgnoringCase(line.substr(0, line.find(':')), "fuzz-new-user");
    });
  }();
  if (!has_user) {
    // "bob:h" with no line feed must become "bob:h\nfuzz-new-user:$y$x\n".
    Check(appended == std::string(text) + (ends_with_feed ? "" : "\n") + "fuzz-new-user:$y$x\n",
          "a new user's line not appended after the file as it was");
  }

  // Replacing a user the file has changes that line alone, and the result reads with the
  // same users.
  if (taken && !users.users.empty()) {
    const zonewardend::User& first = users.users.front();
    // The user's own hash and domains go back in, so the line may be spelled differently but must
    // read the same.
    const std::string replaced =
        zonewardend::ReplaceUserLine(text, first.name, first.hash, first.domains);
    const auto before = RawLines(text);
    const auto after = RawLines(replaced);
    // Must hold before the loop, which indexes after by the size of before.
    Check(before.size() == after.size(), "the replacement changed the number of lines");
    for (std::size_t i = 0; i < before.size(); ++i) {
      // User lines count from 1 and the vector from 0.
      if (i + 1 != first.line) {
        Check(before[i] == after[i], "a line other than the user's changed");
      }
    }
    zonewardend::UsersFile again;
    Check(zonewardend::ParseUsersFile(replaced, again, error), "the replaced file is refused");
    // Equal counts come first here too, as the loop below indexes both lists together.
    Check(again.users.size() == users.users.size(), "the replaced file has other users");
    for (std::size_t i = 0; i < again.users.size(); ++i) {
      Check(again.users[i].name == users.users[i].name &&
                again.users[i].hash == users.users[i].hash &&
                again.users[i].domains == users.users[i].domains,
            "the replaced file reads otherwise");
    }
  }
  return 0;
}
