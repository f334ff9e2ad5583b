#pragma once

// The users file: one user a line, "USER:HASH" (the user may update a name under every
// configured domain) or "USER:HASH:DOMAIN[,DOMAIN...]" (under those only). HASH is a
// crypt(3) string as libxcrypt makes it (HashPassword). Blank lines and lines whose first
// byte is "#" are skipped; a carriage return before the line feed is taken as part of it.
//
// A user name is the first label of the name the user updates, so it is a host label of
// at most 19 bytes (what the record's username field holds), and names are compared
// without case: "Bob" and "bob" would own the same host name, so a file with both is
// refused.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zonewardend/file_lines.h"
#include "zonewardend/settings.h"

namespace zonewardend {

// The longest user name and password: the record's fields hold 19 bytes and a NUL.
inline constexpr std::size_t kUserNameLimit = 19;
inline constexpr std::size_t kPasswordLimit = 19;

struct User {
  std::string name;                  // as the file spells it
  std::string hash;                  // a crypt(3) string
  std::vector<std::string> domains;  // canonical; empty: every configured domain
  std::size_t line = 0;
};

struct UsersFile {
  std::vector<User> users;
  // Each user's place in users, by the name in lower case: a service of 100,000 users
  // finds one for every record, and the parser looks for a duplicate on every line.
  std::unordered_map<std::string, std::size_t> by_name;
};

// Reads the users file's text. A bad file is refused: false, with the line and what is
// wrong in error, and users left as it was. A hash must be one crypt_checksalt calls
// good; it calls any text of two salt characters and more a DES hash, so the legacy
// methods (DES, MD5 and the like) are refused with the rest. Whether each listed domain is
// configured is for CheckUserDomains.
[[nodiscard]] bool ParseUsersFile(std::string_view text, UsersFile& users, LineError& error);

// Every listed domain that the settings do not configure, one error for each, with the
// user's line.
std::vector<LineError> CheckUserDomains(const UsersFile& users, const Settings& settings);

// The user of that name, compared without case; null for none.
const User* FindUser(const UsersFile& users, std::string_view name);

// Whether the user may update names under the configured domain (canonical name).
bool UserMayUseDomain(const User& user, std::string_view domain);

// Whether password is the user's. Safe to call from several threads at once: each call
// hashes in a crypt_data of its own. For an unknown user (null) it hashes against a dummy
// hash of the default method and cost and gives false, so that an unknown user takes as
// long as a wrong password. A password with a NUL is never the user's.
bool PasswordMatches(const User* user_or_null, std::string_view password);

// Whether hash is of libxcrypt's default method at its default cost (what HashPassword
// makes), so that checking a password against it takes as long as for any other user.
bool CostsTheDefault(std::string_view hash);

// A new hash of password with libxcrypt's default method (yescrypt on Debian) and a
// random salt from libxcrypt's own source. None for a password that no record can carry
// (empty, longer than kPasswordLimit, or with a NUL) or when libxcrypt fails.
std::optional<std::string> HashPassword(std::string_view password);

// The users file's text with the user's line replaced by "USER:HASH[:DOMAIN,...]", or
// that line added at the end when the file has none for the user (compared without
// case). Every other line is kept byte for byte; the new line keeps the old one's line
// ending. Nothing here checks the new line: the caller parses the result with
// ParseUsersFile before writing it, which names a bad user or domain and its line.
std::string ReplaceUserLine(std::string_view old_text, std::string_view user, std::string_view hash,
                            std::span<const std::string> domains);

}  // namespace zonewardend
