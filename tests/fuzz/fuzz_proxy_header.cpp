// The PROXY protocol header: any bytes. A header taken lies within the bytes and the
// limit; taken, it is taken again the same from its own bytes alone; and any bytes that
// wait for more are a prefix that more bytes could still make into a header or refuse,
// never a wait beyond the limit.

#include <cstddef>
#include <cstdint>
#include <span>

#include "service_fuzz_support.h"
#include "zonewardend/proxy_header.h"

using zonewardend::ParseProxyHeader;
using zonewardend::ProxyHeader;
using zonewardend::ProxyParse;
using zonewardend::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
  ProxyHeader header;
  const ProxyParse parse = ParseProxyHeader(bytes, header);
  if (parse == ProxyParse::kNeedMore) {
    Check(size < zonewardend::kProxyHeaderLimit, "a wait for more beyond the limit");
    return 0;
  }
  if (parse == ProxyParse::kBad) {
    return 0;
  }
  Check(header.length > 0 && header.length <= size, "a header longer than the bytes");
  Check(header.length <= zonewardend::kProxyHeaderLimit, "a header longer than the limit");
  ProxyHeader again;
  Check(ParseProxyHeader(bytes.first(header.length), again) == ProxyParse::kDone,
        "a header not taken from its own bytes");
  Check(again.length == header.length && again.local == header.local &&
            again.source == header.source && again.source_port == header.source_port,
        "a header read otherwise from its own bytes");
  return 0;
}
