// The TSIG key file: any bytes as its content. A key taken has a name, a known algorithm
// and a base64 secret; a refusal leaves the key empty and names a line of the file, and
// its text never carries a base64 run of the file's that could be the secret.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "service_fuzz_support.h"
#include "zonewardend/tsig_key.h"

namespace {

using zonewardend::fuzz::Check;

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return false;
  }
  const std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  return padding <= 2 &&
         std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding),
                     IsBase64Character);
}

bool Terminated(const char* text, std::size_t room) { return std::memchr(text, '\0', room); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zonewardend::TsigKey key;
  zonewardend::KeyFileError error;
  if (zonewardend::ParseTsigKey(text, key, error)) {
    Check(Terminated(key.name.data(), key.name.size()), "the key's name runs past its array");
    Check(Terminated(key.secret.data(), key.secret.size()), "the secret runs past its array");
    Check(key.name[0] != '\0', "a key without a name");
    Check(IsBase64(key.secret.data()), "a secret that is not base64");
    Check(!zonewardend::AlgorithmName(key.algorithm).empty(), "an algorithm without a name");
    return 0;
  }
  Check(Terminated(error.text.data(), error.text.size()), "the error text runs past its array");
  Check(key.name[0] == '\0' && key.secret[0] == '\0', "a refusal left a key behind");
  Check(error.line >= 0 &&
            static_cast<std::size_t>(error.line) <= zonewardend::fuzz::LineCount(text) + 1,
        "a refusal names a line outside the file");
  // No run of 16 or more base64 characters of the file, which may be the secret, is in
  // the message.
  const std::string_view message = error.text.data();
  std::size_t run = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && IsBase64Character(text[at])) {
      ++run;
      continue;
    }
    if (run >= 16) {
      Check(message.find(std::string_view(text).substr(at - run, run)) == std::string_view::npos,
            "the error text quotes what may be the secret");
    }
    run = 0;
  }
  return 0;
}
