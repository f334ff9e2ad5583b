#include "zonewardend/tsig_key.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "zonewardend/file_read.h"

namespace zonewardend {

namespace {

constexpr std::size_t kLabelLimit = 63;

enum class TokenKind { kEnd, kWord, kQuoted, kOpen, kClose, kSemicolon, kBad };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string_view text;
  int line = 1;
};

// Where the scan of the file stands. A bad token carries its reason in text.
struct Scanner {
  std::string_view input;
  // Index of the next unread character; it may equal input.size() but not pass it, since substr in
  // StartsWith throws beyond that.
  std::size_t at = 0;
  int line = 1;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The two-character comment openers are left to NextToken's own test, because a lone '/' belongs
// to base64 and has to stay inside an unquoted word.
bool EndsWord(char c) {
  return IsSpace(c) || c == '{' || c == '}' || c == ';' || c == '"' || c == '#';
}

bool StartsWith(const Scanner& s, std::string_view text) {
  return s.input.substr(s.at).starts_with(text);
}

void SkipToLineEnd(Scanner& s) {
  while (s.at < s.input.size() && s.input[s.at] != '\n') {
    ++s.at;
  }
}

// Skips white space and comments; false when a /* comment never ends.
bool SkipBlanks(Scanner& s) {
  while (s.at < s.input.size()) {
    const char c = s.input[s.at];
    if (c == '\n') {
      ++s.line;
      ++s.at;
    } else if (IsSpace(c)) {
      ++s.at;
    } else if (c == '#' || StartsWith(s, "//")) {
      SkipToLineEnd(s);
    } else if (StartsWith(s, "/*")) {
      // The search starts two characters on, so the opener's own star can't serve as part of the
      // closing mark.
      const std::size_t end = s.input.find("*/", s.at + 2);
      if (end == std::string_view::npos) {
        return false;
      }
      // Newlines inside the comment are counted here because the jump to its end passes them by:
      // one that spans three lines adds 2.
      s.line += static_cast<int>(std::count(s.input.begin() + static_cast<long>(s.at),
                                            s.input.begin() + static_cast<long>(end), '\n'));
      s.at = end + 2;
    } else {
      return true;
    }
  }
  return true;
}

Token BadToken(int line, std::string_view why) { return {TokenKind::kBad, why, line}; }

// Hands out the next token with the line it starts on and moves past it. A bad token leaves the
// scan in front of the same text, so callers have to stop at the first one and not ask again; the
// readers below do so by returning false.
Token NextToken(Scanner& s) {
  // A comment that never ends leaves the scan on the line it starts on.
  if (!SkipBlanks(s)) {
    return BadToken(s.line, "a /* comment that never ends");
  }
  Token token;
  token.line = s.line;
  if (s.at == s.input.size()) {
    return token;
  }
  const char c = s.input[s.at];
  if (c == '{' || c == '}' || c == ';') {
    token.kind = c == '{' ? TokenKind::kOpen : c == '}' ? TokenKind::kClose : TokenKind::kSemicolon;
    token.text = s.input.substr(s.at, 1);
    ++s.at;
    return token;
  }
  if (c == '"') {
    const std::size_t start = s.at + 1;
    const std::size_t end = s.input.find_first_of("\"\n\\", start);
    if (end == std::string_view::npos || s.input[end] != '"') {
      // BIND lets a quoted string run over lines and escape characters; no key's name or
      // secret needs either, and refusing them keeps a lost quote from swallowing the file.
      return BadToken(s.line, "a quoted text that does not end on its line");
    }
    token.kind = TokenKind::kQuoted;
    token.text = s.input.substr(start, end - start);
    s.at = end + 1;
    return token;
  }
  const std::size_t start = s.at;
  // This takes at least one character: blanks, comments, punctuation and quotes were dealt with
  // above, so c can't end a word at once.
  while (s.at < s.input.size() && !EndsWord(s.input[s.at]) && !StartsWith(s, "//") &&
         !StartsWith(s, "/*")) {
    ++s.at;
  }
  token.kind = TokenKind::kWord;
  token.text = s.input.substr(start, s.at - start);
  return token;
}

// A refusal's text, as snprintf writes it.
template <typename... Args>
void SetError(KeyFileError& error, int line, const char* format, Args... args) {
  error.line = line;
  if constexpr (sizeof...(Args) == 0) {
    static_cast<void>(std::snprintf(error.text.data(), error.text.size(), "%s", format));
  } else {
    static_cast<void>(std::snprintf(error.text.data(), error.text.size(), format, args...));
  }
}

// A key's name is a DNS name: labels of 1 to 63 letters, digits, '-' and '_', at most 253
// characters and a final dot.
bool IsKeyName(std::string_view name) {
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  // The final dot is off by now, which is why the limit is one below kKeyNameLimit: 253 characters
  // pass, 254 don't.
  if (name.empty() || name.size() > kKeyNameLimit - 1) {
    return false;
  }
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) {
        return false;
      }
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > kLabelLimit) {
      return false;
    }
  }
  // Zero here means that a dot still ended the name, as in "a..", of which one dot was removed.
  return label > 0;
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Whole groups of four, '=' only as the last one or two characters, and at least one byte
// of key once decoded.
bool IsBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return false;
  }
  std::size_t padding = 0;
  // The size is at least 4 here, so looking at the last two characters stays in range. "QUI="
  // leaves the digits "QUI"; "A===" leaves "A=", which fails below because '=' is no digit.
  while (padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  return std::all_of(digits.begin(), digits.end(), IsBase64Digit) && digits.size() >= 2;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The algorithms by the names BIND's key files and DNS messages give them.
bool FindAlgorithm(std::string_view name, TsigAlgorithm& algorithm) {
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  if (EqualsIgnoringCase(name, "hmac-md5") ||
      EqualsIgnoringCase(name, "hmac-md5.sig-alg.reg.int")) {
    algorithm = TsigAlgorithm::kHmacMd5;
  } else if (EqualsIgnoringCase(name, "hmac-sha1")) {
    algorithm = TsigAlgorithm::kHmacSha1;
  } else if (EqualsIgnoringCase(name, "hmac-sha256")) {
    algorithm = TsigAlgorithm::kHmacSha256;
  } else if (EqualsIgnoringCase(name, "hmac-sha512")) {
    algorithm = TsigAlgorithm::kHmacSha512;
  } else {
    return false;
  }
  return true;
}

// The text of the words the form has in fixed places; a word the file has elsewhere is never
// echoed, since in a garbled file it may be the secret.
bool IsKnownWord(std::string_view text) {
  constexpr std::array<std::string_view, 3> kKnown{"key", "algorithm", "secret"};
  return std::any_of(kKnown.begin(), kKnown.end(),
                     [&](std::string_view known) { return EqualsIgnoringCase(text, known); });
}

// What a misplaced token is, for the error text, without its content.
const char* Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::kEnd:
      return "the end of the file";
    case TokenKind::kOpen:
      return "'{'";
    case TokenKind::kClose:
      return "'}'";
    case TokenKind::kSemicolon:
      return "';'";
    case TokenKind::kQuoted:
      return "a quoted text";
    case TokenKind::kWord:
      return IsKnownWord(token.text) ? "a keyword out of place" : "a word";
    case TokenKind::kBad:
      break;
  }
  return "bad text";
}

// Refuses token unless it is of kind; bad tokens bring their own reason.
bool Expect(const Token& token, TokenKind kind, const char* wanted, KeyFileError& error) {
  if (token.kind == kind) {
    return true;
  }
  if (token.kind == TokenKind::kBad) {
    // A bad token's text is the scanner's reason and not file content, so it can be shown.
    SetError(error, token.line, "%.*s", static_cast<int>(token.text.size()), token.text.data());
  } else {
    SetError(error, token.line, "expected %s, found %s", wanted, Describe(token));
  }
  return false;
}

// BIND reads its keywords without regard to case.
bool IsWord(const Token& token, std::string_view word) {
  return token.kind == TokenKind::kWord && EqualsIgnoringCase(token.text, word);
}

bool IsName(const Token& token) {
  return token.kind == TokenKind::kWord || token.kind == TokenKind::kQuoted;
}

bool ReadAlgorithm(Scanner& s, const Token& keyword, TsigKey& key, bool& seen,
                   KeyFileError& error) {
  const Token value = NextToken(s);
  if (!IsName(value)) {
    return Expect(value, TokenKind::kWord, "the algorithm's name", error);
  }
  if (seen) {
    SetError(error, keyword.line, "a second algorithm in the key");
    return false;
  }
  if (!FindAlgorithm(value.text, key.algorithm)) {
    if (EqualsIgnoringCase(value.text, "hmac-sha384") ||
        EqualsIgnoringCase(value.text, "hmac-sha224")) {
      SetError(error, value.line,
               "%.*s is not taken: ldns can't sign with it (hmac-sha256, hmac-sha512, "
               "hmac-sha1 and hmac-md5 are taken)",
               static_cast<int>(value.text.size()), value.text.data());
    } else {
      SetError(error, value.line,
               "unknown algorithm (hmac-sha256, hmac-sha512, hmac-sha1 and hmac-md5 are taken)");
    }
    return false;
  }
  seen = true;
  return Expect(NextToken(s), TokenKind::kSemicolon, "';' after the algorithm", error);
}

bool ReadSecret(Scanner& s, const Token& keyword, TsigKey& key, bool& seen, KeyFileError& error) {
  const Token value = NextToken(s);
  if (!IsName(value)) {
    return Expect(value, TokenKind::kQuoted, "the secret in quotes", error);
  }
  if (seen) {
    SetError(error, keyword.line, "a second secret in the key");
    return false;
  }
  if (value.text.empty()) {
    SetError(error, value.line, "the secret is empty");
    return false;
  }
  if (value.text.size() > kSecretTextLimit) {
    SetError(error, value.line, "the secret is longer than %zu base64 characters",
             kSecretTextLimit);
    return false;
  }
  if (!IsBase64(value.text)) {
    SetError(error, value.line, "the secret is not base64");
    return false;
  }
  // At most 256 characters go into the array's 257, and the NUL after them is there already
  // because ParseTsigKey starts from a zeroed key.
  std::copy(value.text.begin(), value.text.end(), key.secret.begin());
  seen = true;
  return Expect(NextToken(s), TokenKind::kSemicolon, "';' after the secret", error);
}

// The statements between the key's braces, up to and with the closing "};".
bool ReadKeyBody(Scanner& s, const Token& start, TsigKey& key, KeyFileError& error) {
  bool have_algorithm = false;
  bool have_secret = false;
  for (;;) {
    const Token token = NextToken(s);
    if (token.kind == TokenKind::kClose) {
      break;
    }
    bool read = false;
    if (IsWord(token, "algorithm")) {
      read = ReadAlgorithm(s, token, key, have_algorithm, error);
    } else if (IsWord(token, "secret")) {
      read = ReadSecret(s, token, key, have_secret, error);
    } else if (token.kind == TokenKind::kWord) {
      SetError(error, token.line, "unknown statement in the key: algorithm and secret are taken");
    } else {
      Expect(token, TokenKind::kWord, "algorithm, secret or '}'", error);
    }
    if (!read) {
      return false;
    }
  }
  if (!have_algorithm) {
    SetError(error, start.line, "the key has no algorithm");
    return false;
  }
  if (!have_secret) {
    SetError(error, start.line, "the key has no secret");
    return false;
  }
  return Expect(NextToken(s), TokenKind::kSemicolon, "';' after the key's '}'", error);
}

// "key NAME { ... };" from the word key on.
bool ReadKey(Scanner& s, const Token& start, TsigKey& key, KeyFileError& error) {
  const Token name = NextToken(s);
  if (!IsName(name)) {
    return Expect(name, TokenKind::kQuoted, "the key's name", error);
  }
  if (!IsKeyName(name.text)) {
    SetError(error, name.line, "the key's name is not a DNS name of at most 253 characters");
    return false;
  }
  // IsKeyName lets through 253 characters and a final dot, 254 in all, which leaves the array's
  // last byte as the NUL.
  std::copy(name.text.begin(), name.text.end(), key.name.begin());
  if (!Expect(NextToken(s), TokenKind::kOpen, "'{' after the key's name", error)) {
    return false;
  }
  return ReadKeyBody(s, start, key, error);
}

// Goes on to the end of the file after the key, so that trailing text or a second key is refused
// and not silently ignored.
bool ParseKeyText(std::string_view text, TsigKey& key, KeyFileError& error) {
  Scanner s{text};
  bool have_key = false;
  for (;;) {
    const Token token = NextToken(s);
    if (token.kind == TokenKind::kEnd) {
      break;
    }
    if (!IsWord(token, "key")) {
      // Expect succeeds only for a word, here one other than key, and has then written no error,
      // so the message is set by hand; for other tokens it has filled error itself.
      if (Expect(token, TokenKind::kWord, "key", error)) {
        SetError(error, token.line, "expected key, found %s", Describe(token));
      }
      return false;
    }
    if (have_key) {
      SetError(error, token.line, "a second key: a key file holds one");
      return false;
    }
    if (!ReadKey(s, token, key, error)) {
      return false;
    }
    have_key = true;
  }
  if (!have_key) {
    SetError(error, 0, "no key in the file");
    return false;
  }
  return true;
}

}  // namespace

bool ParseTsigKey(std::string_view text, TsigKey& key, KeyFileError& error) {
  key = TsigKey{};
  error = KeyFileError{};
  if (text.find('\0') != std::string_view::npos) {
    SetError(error, 0, "the file holds a NUL byte");
    return false;
  }
  if (!ParseKeyText(text, key, error)) {
    // The wipe comes first because explicit_bzero is not optimised away, as a plain assignment
    // might be; the reset then clears the name and the algorithm too.
    WipeTsigKey(key);
    key = TsigKey{};
    return false;
  }
  return true;
}

bool ReadTsigKeyFile(const char* path, TsigKey& key, KeyFileError& error) {
  key = TsigKey{};
  error = KeyFileError{};
  std::string text;
  std::string why;
  if (!ReadTextFile(path, kTsigKeyFileLimit, text, why)) {
    SetError(error, 0, "%s", why.c_str());
    return false;
  }
  const bool parsed = ParseTsigKey(text, key, error);
  WipeText(text);
  return parsed;
}

std::string_view AlgorithmName(TsigAlgorithm algorithm) {
  switch (algorithm) {
    case TsigAlgorithm::kHmacMd5:
      return "hmac-md5.sig-alg.reg.int";
    case TsigAlgorithm::kHmacSha1:
      return "hmac-sha1";
    case TsigAlgorithm::kHmacSha256:
      return "hmac-sha256";
    case TsigAlgorithm::kHmacSha512:
      return "hmac-sha512";
  }
  return "hmac-sha256";
}

void WipeTsigKey(TsigKey& key) { explicit_bzero(key.secret.data(), key.secret.size()); }

}  // namespace zonewardend
