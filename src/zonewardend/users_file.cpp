#include "zonewardend/users_file.h"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <memory>

#include "zonewardend/dns_name.h"

namespace zonewardend {

namespace {

bool IsBlankLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The blank test comes first because it also holds for an empty line, on which front() must not be
// called.
bool IsSkipped(std::string_view text) { return IsBlankLine(text) || text.front() == '#'; }

// The user name a line starts with, bad or not: what ReplaceUserLine matches on.
std::string_view LineUser(std::string_view text) { return text.substr(0, text.find(':')); }

std::string UserProblem(std::string_view name) {
  if (name.empty()) {
    return "the user name is empty";
  }
  if (name.size() > kUserNameLimit) {
    return "user name " + Quoted(name) + " is longer than the " + std::to_string(kUserNameLimit) +
           " bytes the record's username field holds";
  }
  if (!IsHostLabel(name)) {
    return "user name " + Quoted(name) +
           " is not a host label (letters, digits and hyphens, no hyphen at either end)";
  }
  return {};
}

std::string HashProblem(std::string_view hash) {
  if (hash.empty()) {
    return "the hash is empty";
  }
  // CRYPT_OUTPUT_SIZE counts the closing NUL, so a hash may have at most one character less.
  if (hash.size() >= CRYPT_OUTPUT_SIZE) {
    return "the hash is longer than crypt(3) makes them";
  }
  const std::string text(hash);
  switch (crypt_checksalt(text.c_str())) {
    case CRYPT_SALT_OK:
    case CRYPT_SALT_TOO_CHEAP:
      return {};
    case CRYPT_SALT_METHOD_LEGACY:
      // Also what any other text of two or more salt characters reads as (DES), so a
      // typing error would otherwise pass as a hash.
      return "the hash is of a legacy method such as DES or MD5, or no hash at all (make a new "
             "one with zonewardend passwd)";
    default:
      return "the hash is not a crypt(3) hash that libxcrypt knows (make one with zonewardend "
             "passwd)";
  }
}

bool ReadDomains(std::string_view list, std::vector<std::string>& domains, std::string& problem) {
  for (std::size_t at = 0;;) {
    // Without a further comma this is the list's end. In "a.example,b.example" the first domain
    // ends at 9 and the second runs from 10 to 19, the size, which ends the loop. A list that is
    // empty or ends in a comma yields an empty domain and is refused.
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view domain = list.substr(at, comma - at);
    if (domain.empty()) {
      problem = "an empty domain in the list";
      return false;
    }
    if (!IsHostName(domain)) {
      problem = "domain " + Quoted(domain) + " is not a host name";
      return false;
    }
    domains.push_back(CanonicalName(domain));
    if (comma == list.size()) {
      return true;
    }
    at = comma + 1;
  }
}

bool ReadUserLine(std::string_view text, User& user, std::string& problem) {
  problem = LineBytesProblem(text, false);
  if (!problem.empty()) {
    return false;
  }
  if (text.find(' ') != std::string_view::npos) {
    problem = "a space in the line (USER:HASH[:DOMAIN,...] has none)";
    return false;
  }
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) {
    problem = "no ':' after the user name (USER:HASH[:DOMAIN,...])";
    return false;
  }
  const std::size_t second = text.find(':', first + 1);
  if (second != std::string_view::npos && text.find(':', second + 1) != std::string_view::npos) {
    problem = "more than three fields (USER:HASH[:DOMAIN,...])";
    return false;
  }
  const std::string_view name = text.substr(0, first);
  // For "ann:HASH:a.example" first is 3 and second is 8, so the hash is 8 - 3 - 1 = 4 characters
  // long. Splitting at colons works because crypt hashes hold none.
  const std::string_view hash = text.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  problem = UserProblem(name);
  if (problem.empty()) {
    problem = HashProblem(hash);
  }
  if (!problem.empty()) {
    return false;
  }
  user.name = name;
  user.hash = hash;
  // With no second colon domains stays empty, which UserMayUseDomain takes as leave to use any
  // domain.
  return second == std::string_view::npos ||
         ReadDomains(text.substr(second + 1), user.domains, problem);
}

// Overwrites memory that held a password or what was made from one; volatile, so that the
// compiler keeps the writes although nothing reads the memory again.
void Wipe(void* memory, std::size_t size) {
  volatile auto* bytes = static_cast<volatile unsigned char*>(memory);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
}

struct CryptScratch {
  crypt_data data{};
  ~CryptScratch() { Wipe(&data, sizeof data); }
};

// The hash of password under setting (a hash or a salt), or false when libxcrypt fails.
bool Hash(std::string_view password, const char* setting, CryptScratch& scratch) {
  // crypt reads the phrase up to its first NUL, which is why PasswordMatches and HashPassword turn
  // away passwords that hold one.
  const std::string phrase(password);
  const char* hash = crypt_rn(phrase.c_str(), setting, &scratch.data, sizeof scratch.data);
  // A text that starts with '*' is crypt's way to report a failure; no valid hash starts so.
  return hash != nullptr && hash[0] != '*';
}

// What an unknown user's password is checked against: the default method at its default
// cost, so that the time it takes tells nothing. Its salt need not be secret or random.
const std::string& DummyHash() {
  // Computed on the first call and kept; the language makes threads that arrive at the same time
  // wait for it.
  static const std::string hash = [] {
    const std::array<char, 16> salt_bytes{'z', 'o', 'n', 'e', 'w', 'a', 'r', 'd',
                                          'e', 'n', 'd', 'u', 's', 'e', 'r', 's'};
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    if (crypt_gensalt_rn(nullptr, 0, salt_bytes.data(), static_cast<int>(salt_bytes.size()),
                         setting.data(), static_cast<int>(setting.size())) == nullptr) {
      return std::string();
    }
    auto scratch = std::make_unique<CryptScratch>();
    if (!Hash("", setting.data(), *scratch)) {
      return std::string(setting.data());
    }
    return std::string(scratch->data.output);
  }();
  return hash;
}

// Compares all of both buffers whatever they hold, so that the time tells nothing of where
// the hashes differ.
bool SameInConstantTime(const char* computed, std::string_view stored) {
  std::array<char, CRYPT_OUTPUT_SIZE> a{};
  std::array<char, CRYPT_OUTPUT_SIZE> b{};
  std::copy_n(computed, std::min(std::char_traits<char>::length(computed), a.size() - 1),
              a.begin());
  std::copy_n(stored.begin(), std::min(stored.size(), b.size() - 1), b.begin());
  // A stored text too long for b is cut in the copy, so it is marked as different from the start;
  // the loop only adds bits and can't undo that.
  unsigned difference = stored.size() >= b.size() ? 1U : 0U;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  Wipe(a.data(), a.size());
  return difference == 0;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

}  // namespace

bool ParseUsersFile(std::string_view text, UsersFile& users, LineError& error) {
  UsersFile parsed;
  std::size_t offset = 0;
  FileLine line;
  while (NextLine(text, offset, line)) {
    if (IsSkipped(line.text)) {
      continue;
    }
    User user;
    user.line = line.number;
    std::string problem;
    if (!ReadUserLine(line.text, user, problem)) {
      error = {line.number, std::move(problem)};
      return false;
    }
    if (const User* other = FindUser(parsed, user.name)) {
      error = {line.number, "user " + user.name + " is given twice (first on line " +
                                std::to_string(other->line) + ")"};
      return false;
    }
    // Before push_back, size() is the index the user is about to get, and the name has to be read
    // before the move takes it away.
    parsed.by_name.emplace(Lowered(user.name), parsed.users.size());
    parsed.users.push_back(std::move(user));
  }
  users = std::move(parsed);
  return true;
}

std::vector<LineError> CheckUserDomains(const UsersFile& users, const Settings& settings) {
  std::vector<LineError> errors;
  for (const User& user : users.users) {
    for (const std::string& domain : user.domains) {
      if (FindDomain(settings, domain) == nullptr) {
        errors.push_back({user.line, "user " + user.name + ": domain " + domain +
                                         " is not configured in the settings"});
      }
    }
  }
  return errors;
}

const User* FindUser(const UsersFile& users, std::string_view name) {
  const auto found = users.by_name.find(Lowered(name));
  // The pointer goes into the vector, so it is lost when users is replaced by a new parse; longer
  // use needs a copy.
  return found == users.by_name.end() ? nullptr : &users.users[found->second];
}

bool UserMayUseDomain(const User& user, std::string_view domain) {
  // Compares exactly: the stored domains went through CanonicalName, so the argument has to be in
  // that form too.
  return user.domains.empty() ||
         std::find(user.domains.begin(), user.domains.end(), domain) != user.domains.end();
}

bool PasswordMatches(const User* user_or_null, std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string& stored = user_or_null != nullptr ? user_or_null->hash : DummyHash();
  // crypt_data is too big for a worker's stack to be a good place, and wiped on the way out.
  auto scratch = std::make_unique<CryptScratch>();
  const std::string setting(stored);
  const bool hashed = Hash(password, setting.c_str(), *scratch);
  const bool same = hashed && SameInConstantTime(scratch->data.output, stored);
  // A wrong password for a user whose hash is cheaper than the default (a least-cost
  // yescrypt, a SHA-crypt) would be answered in 2 ms where another user's takes 30: the
  // time would tell an attacker which users to try first. The default's work is done too.
  if (!same && user_or_null != nullptr && !CostsTheDefault(stored)) {
    static_cast<void>(Hash(password, DummyHash().c_str(), *scratch));
  }
  return same && user_or_null != nullptr;
}

bool CostsTheDefault(std::string_view hash) {
  const std::string& dummy = DummyHash();
  const std::size_t salt = dummy.rfind('$');
  if (salt == std::string::npos || dummy.size() < 2) {
    return false;
  }
  // The dummy is "$y$PARAMS$SALT$HASH": its method and cost end at the salt's '$'.
  const std::size_t cost_end = dummy.rfind('$', salt - 1);
  return cost_end != std::string::npos && hash.starts_with(dummy.substr(0, cost_end + 1));
}

std::optional<std::string> HashPassword(std::string_view password) {
  if (password.empty() || password.size() > kPasswordLimit ||
      password.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // The null prefix and zero count choose libxcrypt's default method and cost; with null for the
  // random bytes it fetches the salt from the system.
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting.data(), static_cast<int>(setting.size())) ==
      nullptr) {
    return std::nullopt;
  }
  auto scratch = std::make_unique<CryptScratch>();
  if (!Hash(password, setting.data(), *scratch)) {
    return std::nullopt;
  }
  return std::string(scratch->data.output);
}

std::string ReplaceUserLine(std::string_view old_text, std::string_view user, std::string_view hash,
                            std::span<const std::string> domains) {
  std::string line = std::string(user) + ":" + std::string(hash);
  for (std::size_t i = 0; i < domains.size(); ++i) {
    line += i == 0 ? ":" : ",";
    line += domains[i];
  }
  std::string text;
  bool replaced = false;
  std::size_t offset = 0;
  FileLine old_line;
  // start trails offset by one line, so the substr below copies an untouched line with its ending,
  // comments and bad lines included.
  for (std::size_t start = 0; NextLine(old_text, offset, old_line); start = offset) {
    if (!replaced && !IsSkipped(old_line.text) &&
        EqualsIgnoringCase(LineUser(old_line.text), user)) {
      text += line;
      // The old ending is kept, so a last line without a newline stays without one. Later lines of
      // the same user are copied as they are.
      text += old_line.ending;
      replaced = true;
    } else {
      text += old_text.substr(start, offset - start);
    }
  }
  if (!replaced) {
    // Without this, an old last line that lacks its newline would run into the new entry.
    if (!text.empty() && text.back() != '\n') {
      text += '\n';
    }
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace zonewardend
