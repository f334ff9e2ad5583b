#include "zonewardend/proxy_header.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string_view>

namespace zonewardend {

namespace {

constexpr std::string_view kV1Start = "PROXY ";
constexpr std::size_t kV1Limit = 107;  // the longest line version 1 allows, CRLF included
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kV2Fixed = 16;  // signature, version and command, family, length

constexpr std::uint8_t kFamilyUnspecified = 0x00;
constexpr std::uint8_t kTcpOverIpv4 = 0x11;
constexpr std::uint8_t kTcpOverIpv6 = 0x21;

// Whether bytes could still become the start of text: all of them agree with it so far.
bool Starts(std::string_view bytes, std::string_view text) {
  const std::size_t n = std::min(bytes.size(), text.size());
  return bytes.substr(0, n) == text.substr(0, n);
}

std::uint8_t Byte(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::uint16_t BigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

// A port as version 1 writes it: 1 to 5 decimal digits, at most 65535.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned value = std::accumulate(text.begin(), text.end(), 0U, [](unsigned sum, char c) {
    return sum * 10 + static_cast<unsigned>(c - '0');
  });
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The words of a line, split at single spaces; false for more than words holds or an
// empty word (two spaces in a row).
template <std::size_t N>
bool SplitAtSpaces(std::string_view line, std::array<std::string_view, N>& words,
                   std::size_t& count) {
  count = 0;
  for (;;) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    if (word.empty() || count == N) {
      return false;
    }
    words[count++] = word;
    if (space == std::string_view::npos) {
      return true;
    }
    line.remove_prefix(space + 1);
  }
}

ProxyParse ParseV1(std::string_view bytes, ProxyHeader& header) {
  const std::size_t end = bytes.substr(0, kV1Limit).find("\r\n");
  if (end == std::string_view::npos) {
    // A line feed or a NUL before the CRLF ends no header.
    const std::string_view seen = bytes.substr(0, kV1Limit);
    const bool broken = seen.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos;
    return broken || bytes.size() >= kV1Limit ? ProxyParse::kBad : ProxyParse::kNeedMore;
  }
  const std::string_view line = bytes.substr(kV1Start.size(), end - kV1Start.size());
  std::array<std::string_view, 5> words{};
  std::size_t count = 0;
  if (line.substr(0, 7) == "UNKNOWN" && (line.size() == 7 || line[7] == ' ')) {
    header = ProxyHeader{};
    header.length = end + 2;
    return ProxyParse::kDone;
  }
  if (!SplitAtSpaces(line, words, count) || count != 5) {
    return ProxyParse::kBad;
  }
  std::optional<IpAddress> source;
  std::optional<IpAddress> destination;
  if (words[0] == "TCP4") {
    const auto v4 = ParseIpv4(words[1]);
    const auto v4_destination = ParseIpv4(words[2]);
    if (v4 && v4_destination) {
      source = FromIpv4(*v4);
      destination = FromIpv4(*v4_destination);
    }
  } else if (words[0] == "TCP6") {
    source = ParseIpv6(words[1]);
    destination = ParseIpv6(words[2]);
  }
  const auto source_port = ParsePort(words[3]);
  if (!source || !destination || !source_port || !ParsePort(words[4])) {
    return ProxyParse::kBad;
  }
  header = ProxyHeader{};
  header.length = end + 2;
  header.local = false;
  header.source = *source;
  header.source_port = *source_port;
  return ProxyParse::kDone;
}

// TLVs: a type byte, a big-endian length and that many bytes each, filling the rest of
// the header exactly.
bool TlvsFit(std::string_view tlvs) {
  while (!tlvs.empty()) {
    if (tlvs.size() < 3) {
      return false;
    }
    const std::size_t length = BigEndian16(tlvs, 1);
    if (tlvs.size() - 3 < length) {
      return false;
    }
    tlvs.remove_prefix(3 + length);
  }
  return true;
}

ProxyParse ParseV2(std::string_view bytes, ProxyHeader& header) {
  if (bytes.size() < kV2Fixed) {
    return ProxyParse::kNeedMore;
  }
  const std::uint8_t version_command = Byte(bytes, 12);
  const std::uint8_t family = Byte(bytes, 13);
  const std::size_t total = kV2Fixed + BigEndian16(bytes, 14);
  const std::uint8_t command = version_command & 0x0f;
  if ((version_command >> 4) != 2 || command > 1 || total > kProxyHeaderLimit) {
    return ProxyParse::kBad;
  }
  if (bytes.size() < total) {
    return ProxyParse::kNeedMore;
  }
  const std::string_view rest = bytes.substr(kV2Fixed, total - kV2Fixed);
  header = ProxyHeader{};
  header.length = total;
  if (command == 0 || family == kFamilyUnspecified) {
    return ProxyParse::kDone;  // LOCAL, or no address to take: the rest is skipped
  }
  std::size_t addresses = 0;
  if (family == kTcpOverIpv4) {
    addresses = 12;
  } else if (family == kTcpOverIpv6) {
    addresses = 36;
  } else {
    return ProxyParse::kBad;  // UDP or a local socket: no client of this service
  }
  if (rest.size() < addresses || !TlvsFit(rest.substr(addresses))) {
    return ProxyParse::kBad;
  }
  const std::size_t width = family == kTcpOverIpv4 ? 4 : 16;
  header.local = false;
  header.source.family = family == kTcpOverIpv4 ? IpFamily::kV4 : IpFamily::kV6;
  for (std::size_t i = 0; i < width; ++i) {
    header.source.bytes[i] = Byte(rest, i);
  }
  header.source_port = BigEndian16(rest, 2 * width);
  return ProxyParse::kDone;
}

ProxyParse ParseSeen(std::string_view bytes, ProxyHeader& header) {
  if (bytes.empty()) {
    return ProxyParse::kNeedMore;
  }
  if (Starts(bytes, kV2Signature)) {
    return bytes.size() < kV2Signature.size() ? ProxyParse::kNeedMore : ParseV2(bytes, header);
  }
  if (Starts(bytes, kV1Start)) {
    return bytes.size() < kV1Start.size() ? ProxyParse::kNeedMore : ParseV1(bytes, header);
  }
  return ProxyParse::kBad;
}

}  // namespace

ProxyParse ParseProxyHeader(std::span<const char> bytes, ProxyHeader& header) {
  const std::string_view seen(bytes.data(), std::min(bytes.size(), kProxyHeaderLimit));
  return ParseSeen(seen, header);
}

}  // namespace zonewardend
