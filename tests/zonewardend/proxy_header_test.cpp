// The PROXY protocol header a balancer sends ahead of the client's bytes: what is taken,
// what waits for more, and what is refused, for both versions.

#include "zonewardend/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: the signature, version-and-command, family, then body with its
// length in front.
std::string V2(unsigned char version_command, unsigned char family, const std::string& body) {
  std::string header = kSignature;
  header += static_cast<char>(version_command);
  header += static_cast<char>(family);
  header += static_cast<char>((body.size() >> 8) & 0xff);
  header += static_cast<char>(body.size() & 0xff);
  return header + body;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) {
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// 203.0.113.7 port 40000 to 192.0.2.1 port 50.
const std::string kV4Addresses = Bytes({203, 0, 113, 7, 192, 0, 2, 1, 0x9c, 0x40, 0, 50});
// 2001:db8::7 port 40000 to 2001:db8::1 port 50.
const std::string kV6Addresses =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    7,    0x20, 0x01,
           0x0d, 0xb8, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9c, 0x40, 0,    50});
// Two TLVs as HAProxy sends them: PP2_TYPE_UNIQUE_ID, and a NOOP that pads.
const std::string kTlvs = Bytes({0x05, 0, 3, 'a', 'b', 'c', 0x04, 0, 2, 0, 0});

// The record's first bytes after the header: what the client sends first.
const std::string kAfter("Dot 51\0", 7);

struct ProxyCase {
  std::string name;
  std::string bytes;
  ProxyParse parse;
  std::size_t length = 0;  // for kDone: the header's bytes
  std::string source;      // for kDone: the client's address; empty for local
  std::uint16_t port = 0;
};

ProxyCase Refused(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), ProxyParse::kBad, 0, "", 0};
}
ProxyCase Waits(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), ProxyParse::kNeedMore, 0, "", 0};
}
ProxyCase Taken(std::string name, std::string bytes, std::size_t length, std::string source = "",
                std::uint16_t port = 0) {
  return {std::move(name), std::move(bytes), ProxyParse::kDone, length, std::move(source), port};
}

class ProxyHeaderCases : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyHeaderCases, ParsesAsTheTableSays) {
  const ProxyCase& c = GetParam();
  ProxyHeader header;
  ASSERT_EQ(ParseProxyHeader(c.bytes, header), c.parse);
  if (c.parse != ProxyParse::kDone) {
    return;
  }
  EXPECT_EQ(header.length, c.length);
  EXPECT_EQ(header.local, c.source.empty());
  if (!c.source.empty()) {
    EXPECT_EQ(header.source, *ParseIpAddress(c.source));
    EXPECT_EQ(header.source_port, c.port);
  }
}

const std::string kV1Tcp4 = "PROXY TCP4 203.0.113.7 192.0.2.1 40000 50\r\n";

INSTANTIATE_TEST_SUITE_P(
    Headers, ProxyHeaderCases,
    ::testing::Values(
        // Version 1.
        Taken("v1_tcp4", kV1Tcp4 + kAfter, kV1Tcp4.size(), "203.0.113.7", 40000),
        Taken("v1_tcp6", "PROXY TCP6 2001:db8::7 2001:db8::1 1 65535\r\n", 44, "2001:db8::7", 1),
        Taken("v1_unknown", "PROXY UNKNOWN\r\n" + kAfter, 15),
        Taken("v1_unknown_with_addresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", 35),
        Waits("v1_first_bytes", "PRO"), Waits("v1_line_not_ended", "PROXY TCP4 203.0.113.7 192.0"),
        Waits("v1_cr_without_lf", kV1Tcp4.substr(0, kV1Tcp4.size() - 1)),
        Refused("v1_lf_alone", "PROXY TCP4 203.0.113.7 192.0.2.1 40000 50\n" + kAfter),
        Refused("v1_lower_case", "proxy TCP4 203.0.113.7 192.0.2.1 40000 50\r\n"),
        Refused("v1_other_protocol", "PROXY UDP4 203.0.113.7 192.0.2.1 40000 50\r\n"),
        Refused("v1_tcp4_with_ipv6", "PROXY TCP4 2001:db8::7 192.0.2.1 40000 50\r\n"),
        Refused("v1_tcp6_with_ipv4", "PROXY TCP6 203.0.113.7 2001:db8::1 40000 50\r\n"),
        Refused("v1_leading_zero", "PROXY TCP4 203.0.113.07 192.0.2.1 40000 50\r\n"),
        Refused("v1_port_too_big", "PROXY TCP4 203.0.113.7 192.0.2.1 65536 50\r\n"),
        Refused("v1_port_missing", "PROXY TCP4 203.0.113.7 192.0.2.1 40000\r\n"),
        Refused("v1_word_too_many", "PROXY TCP4 203.0.113.7 192.0.2.1 40000 50 1\r\n"),
        Refused("v1_two_spaces", "PROXY TCP4  203.0.113.7 192.0.2.1 40000 50\r\n"),
        Refused("v1_nul_inside", std::string("PROXY TCP4 203.0.113.7\0", 23)),
        // 107 bytes with the CRLF are the most a line may have: 106 without it may still
        // end in time, 107 without it (even with its CR) may not, and waiting would hold
        // the slot for a line already refused.
        Taken("v1_longest", "PROXY UNKNOWN " + std::string(91, 'a') + "\r\n", 107),
        Refused("v1_one_past_longest", "PROXY UNKNOWN " + std::string(92, 'a') + "\r\n"),
        Waits("v1_longest_unended", "PROXY UNKNOWN " + std::string(92, 'a')),
        Refused("v1_unended_at_the_limit", "PROXY UNKNOWN " + std::string(93, 'a')),
        Refused("v1_cr_at_the_limit", "PROXY UNKNOWN " + std::string(92, 'a') + "\r"),
        // Not a header at all: the client's own record.
        Refused("a_record", kAfter + std::string(113, '\0')), Waits("nothing_yet", ""),
        // Version 2.
        Taken("v2_proxy_tcp4", V2(0x21, 0x11, kV4Addresses) + kAfter, 28, "203.0.113.7", 40000),
        Taken("v2_proxy_tcp6", V2(0x21, 0x21, kV6Addresses), 52, "2001:db8::7", 40000),
        Taken("v2_tlvs_skipped", V2(0x21, 0x11, kV4Addresses + kTlvs) + kAfter, 39, "203.0.113.7",
              40000),
        Taken("v2_local", V2(0x20, 0x00, "") + kAfter, 16),
        Taken("v2_local_with_addresses", V2(0x20, 0x11, kV4Addresses), 28),
        Taken("v2_proxy_unspecified", V2(0x21, 0x00, ""), 16),
        Waits("v2_signature_begun", kSignature.substr(0, 5)),
        Refused("v2_signature_wrong", kSignature.substr(0, 11) + "X" + std::string(4, '\0')),
        Waits("v2_fixed_part_cut", V2(0x21, 0x11, kV4Addresses).substr(0, 15)),
        Waits("v2_addresses_cut", V2(0x21, 0x11, kV4Addresses).substr(0, 27)),
        Refused("v2_version_1", V2(0x11, 0x11, kV4Addresses)),
        Refused("v2_command_2", V2(0x22, 0x11, kV4Addresses)),
        Refused("v2_udp", V2(0x21, 0x12, kV4Addresses)),
        Refused("v2_length_short_of_addresses", V2(0x21, 0x11, kV4Addresses.substr(0, 11))),
        Refused("v2_tlv_truncated", V2(0x21, 0x11, kV4Addresses + kTlvs.substr(0, 5))),
        Refused("v2_tlv_header_cut", V2(0x21, 0x11, kV4Addresses + kTlvs.substr(0, 2))),
        // The whole header must fit the record buffer it is read into.
        Taken("v2_longest", V2(0x21, 0x11, kV4Addresses + Bytes({4, 0, 89}) + std::string(89, 'x')),
              120, "203.0.113.7", 40000),
        Refused("v2_over_long",
                V2(0x21, 0x11, kV4Addresses + Bytes({4, 0, 90}) + std::string(90, 'x')))),
    CaseName{});

}  // namespace
}  // namespace zonewardend
