// The name server's answer: any bytes as what comes back to a signed update. Whatever
// they are, the reading ends without a fault, and bytes made without the key are never
// taken for an accepted update, the one outcome that tells a client "good".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "service_fuzz_support.h"
#include "zonewardend/dns_update.h"
#include "zonewardend/tsig_key.h"

namespace {

using zonewardend::fuzz::Check;

// One request, made once: the answer's bytes are the fuzzer's, the request the service's.
const zonewardend::UpdateRequest& Request() {
  static const zonewardend::UpdateRequest request = [] {
    zonewardend::TsigKey key;
    zonewardend::KeyFileError key_error;
    const bool key_read = zonewardend::ParseTsigKey(
        "key \"fuzz-key\" { algorithm hmac-sha256; "
        "secret \"c2VjcmV0IG9mIHRoZSBmdXp6IHRhcmdldCwgMzIgYnl0ZXM=\"; };",
        key, key_error);
    Check(key_read, "the fuzz target's own key is refused");
    zonewardend::UpdateRequest built;
    zonewardend::BuildError build_error;
    const zonewardend::AddressChange change{"dyn.example.net", "bob.dyn.example.net", "192.0.2.10",
                                            60};
    Check(zonewardend::BuildAddressUpdate(change, key, 0x1234, built, build_error),
          "the fuzz target's own update is not built");
    return built;
  }();
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zonewardend::UpdateRequest& request = Request();
  // The request's own id in front, so that the reading goes past the first check.
  std::uint8_t bytes[65535];
  const std::size_t length = size + 2 > sizeof bytes ? sizeof bytes : size + 2;
  bytes[0] = static_cast<std::uint8_t>(request.id >> 8);
  bytes[1] = static_cast<std::uint8_t>(request.id & 0xff);
  if (length > 2) {
    std::memcpy(bytes + 2, data, length - 2);
  }
  for (const std::span<const std::uint8_t> answer :
       {std::span<const std::uint8_t>(data, size), std::span<const std::uint8_t>(bytes, length)}) {
    const zonewardend::Answer read = zonewardend::ReadAnswer(answer, request);
    Check(read.kind != zonewardend::AnswerKind::kAccepted,
          "bytes made without the key are taken for an accepted update");
    Check(read.kind != zonewardend::AnswerKind::kNoAnswer,
          "the reader gave the loop's own outcome");
    char text[160];
    const std::size_t written = zonewardend::DescribeAnswer(read, text);
    Check(written < sizeof text && text[written] == '\0', "the description runs past its room");
  }
  return 0;
}
