#pragma once

// The zone's TSIG key, read from a file in the form tsig-keygen writes it:
//   key "NAME" { algorithm hmac-sha256; secret "BASE64"; };
// One key to a file. The secret stays in this struct and in the messages it signs: no
// error text, log line or description ever holds it.

#include <array>
#include <cstddef>
#include <string_view>

namespace zonewardend {

// The algorithms ldns can sign with. hmac-sha384 is not among them: ldns 1.8.3 looks its
// digest up under a misspelt name and so fails every signature with it.
enum class TsigAlgorithm { kHmacMd5, kHmacSha1, kHmacSha256, kHmacSha512 };

// A DNS name's text takes at most 253 characters and its final dot; the secret's base64
// text has room for 192 bytes of key, three times the 64 of tsig-keygen's longest.
inline constexpr std::size_t kKeyNameLimit = 254;
inline constexpr std::size_t kSecretTextLimit = 256;

struct TsigKey {
  std::array<char, kKeyNameLimit + 1> name{};  // as the file has it, NUL-terminated
  TsigAlgorithm algorithm = TsigAlgorithm::kHmacSha256;
  std::array<char, kSecretTextLimit + 1> secret{};  // base64 text, NUL-terminated
};

// Why a key file was refused: the line it was found on (0 when it concerns the whole
// file, as a missing key does) and what is wrong there. Never holds the secret.
struct KeyFileError {
  int line = 0;
  std::array<char, 160> text{};
};

// Reads the key from the text of a key file. White space and line breaks are free between
// the words; #, // and /* */ comments are skipped as BIND skips them. False, with error
// filled in and key left empty, when there is no key, more than one, an unknown algorithm,
// an empty secret or one that is not base64, or text the form does not allow.
[[nodiscard]] bool ParseTsigKey(std::string_view text, TsigKey& key, KeyFileError& error);

// Reads the file at path and parses it as ParseTsigKey does; a file that can't be read, is
// not a regular file or holds more than 64 KiB is refused with line 0 and the reason.
[[nodiscard]] bool ReadTsigKeyFile(const char* path, TsigKey& key, KeyFileError& error);

// The algorithm's name as DNS messages and BIND's configuration carry it
// ("hmac-sha256", "hmac-md5.sig-alg.reg.int" for MD5).
std::string_view AlgorithmName(TsigAlgorithm algorithm);

// Overwrites the secret, for a key that is no longer needed.
void WipeTsigKey(TsigKey& key);

}  // namespace zonewardend
