// The address parsers take what inet_pton takes, and the formatter writes what inet_ntop
// writes, without either.

#include "zonewardend/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

// Checks address parsing and formatting first on fixed tables and then on 200000 generated texts,
// for which the C library's own functions give the expected verdict, bytes and spelling. Table
// cases that parse are formatted again, so one row covers both directions. Between the two come
// the rules built on parsed addresses: how a family is chosen, when a peer counts as IPv4, and
// which IPv4 addresses are usable. The tables name the edge cases one by one; the generated texts
// look for combinations that nobody listed.
struct Ipv4Case {
  std::string name;
  std::string text;
  bool taken;
};

class StrictIpv4 : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(StrictIpv4, TakesDottedDecimalOnly) {
  const Ipv4Case& c = GetParam();
  const auto address = ParseIpv4(c.text);
  ASSERT_EQ(address.has_value(), c.taken);
  if (c.taken) {
    // Strict means one spelling per address: the text comes back as it went in.
    EXPECT_EQ(FormatIpv4(*address).view(), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StrictIpv4,
    ::testing::Values(
        Ipv4Case{"plain", "1.2.3.4", true}, Ipv4Case{"zeros", "0.0.0.0", true},
        Ipv4Case{"highest", "255.255.255.255", true}, Ipv4Case{"zero_inside", "10.0.0.1", true},
        Ipv4Case{"leading_zero", "01.2.3.4", false},
        Ipv4Case{"leading_zero_last", "1.2.3.04", false},
        Ipv4Case{"double_zero", "1.2.00.4", false}, Ipv4Case{"octal_looking", "010.1.1.1", false},
        Ipv4Case{"above_255", "1.2.3.256", false}, Ipv4Case{"four_digits", "1.2.3.1000", false},
        Ipv4Case{"three_parts", "1.2.3", false}, Ipv4Case{"five_parts", "1.2.3.4.5", false},
        Ipv4Case{"trailing_dot", "1.2.3.4.", false}, Ipv4Case{"leading_dot", ".1.2.3.4", false},
        Ipv4Case{"empty_part", "1..3.4", false}, Ipv4Case{"empty", "", false},
        Ipv4Case{"leading_space", " 1.2.3.4", false}, Ipv4Case{"trailing_space", "1.2.3.4 ", false},
        Ipv4Case{"space_inside", "1.2. 3.4", false}, Ipv4Case{"sign", "1.2.+3.4", false},
        Ipv4Case{"hex", "0x1.2.3.4", false}, Ipv4Case{"one_number", "16909060", false},
        Ipv4Case{"auto_upper", "AUTO", false}, Ipv4Case{"auto_lower", "auto", false},
        Ipv4Case{"nul_after", std::string("1.2.3.4\0", 8), false}),
    CaseName{});

struct Ipv6Case {
  std::string name;
  std::string text;
  // An empty string can stand for refusal because no address is written as nothing: the shortest
  // is "::".
  std::string formatted;  // empty: refused
};

class Ipv6Literal : public ::testing::TestWithParam<Ipv6Case> {};

TEST_P(Ipv6Literal, ParsesAndFormatsAsGlibcDoes) {
  const Ipv6Case& c = GetParam();
  const auto address = ParseIpv6(c.text);
  ASSERT_EQ(address.has_value(), !c.formatted.empty());
  if (address) {
    EXPECT_EQ(address->family, IpFamily::kV6);
    EXPECT_EQ(FormatIpAddress(*address).view(), c.formatted);
    // The written form must lead back to the same address, so a spelling that was changed on the
    // way, such as hex to dotted, has lost nothing.
    EXPECT_EQ(ParseIpv6(c.formatted), address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv6Literal,
    ::testing::Values(Ipv6Case{"any", "::", "::"}, Ipv6Case{"loopback", "::1", "::1"},
                      Ipv6Case{"compressed", "2001:db8::1", "2001:db8::1"},
                      Ipv6Case{"full", "2001:0db8:0000:0000:0000:ff00:0042:8329",
                               "2001:db8::ff00:42:8329"},
                      Ipv6Case{"upper_case", "2001:DB8::A", "2001:db8::a"},
                      Ipv6Case{"gap_at_end", "fe80::", "fe80::"},
                      Ipv6Case{"gap_for_one_group", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
                      Ipv6Case{"longest_run_compressed", "1:0:0:2:0:0:0:3", "1:0:0:2::3"},
                      Ipv6Case{"first_of_equal_runs", "1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},
                      Ipv6Case{"single_zero_not_compressed", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
                      Ipv6Case{"mapped", "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
                      Ipv6Case{"mapped_in_hex", "::ffff:c000:201", "::ffff:192.0.2.1"},
                      Ipv6Case{"dotted_after_groups", "64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
                      Ipv6Case{"nine_groups", "1:2:3:4:5:6:7:8:9", ""},
                      Ipv6Case{"seven_groups", "1:2:3:4:5:6:7", ""},
                      Ipv6Case{"gap_with_eight_groups", "1:2:3:4:5:6:7:8::", ""},
                      Ipv6Case{"two_gaps", "1::2::3", ""}, Ipv6Case{"triple_colon", ":::", ""},
                      Ipv6Case{"lone_leading_colon", ":1::2", ""},
                      Ipv6Case{"lone_trailing_colon", "1::2:", ""},
                      Ipv6Case{"five_hex_digits", "12345::", ""}, Ipv6Case{"not_hex", "g::", ""},
                      Ipv6Case{"zone_index", "fe80::1%eth0", ""}, Ipv6Case{"brackets", "[::1]", ""},
                      Ipv6Case{"dotted_not_last", "::1.2.3.4:1", ""},
                      Ipv6Case{"dotted_before_gap", "1.2.3.4::", ""},
                      Ipv6Case{"dotted_leading_zero", "::ffff:1.2.3.04", ""},
                      Ipv6Case{"dotted_too_many_groups", "1:2:3:4:5:6:7:1.2.3.4", ""},
                      Ipv6Case{"ipv4_alone", "1.2.3.4", ""}, Ipv6Case{"empty", "", ""}),
    CaseName{});

// A mapped address keeps the IPv6 family here; turning it into IPv4 is PeerIpv4's work. A dotted
// text that the IPv4 parser refuses is not rescued by the IPv6 one.
TEST(IpAddress, DottedDecimalIsIpv4AndTheRestIpv6) {
  const auto v4 = ParseIpAddress("192.0.2.7");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->family, IpFamily::kV4);
  EXPECT_EQ(FormatIpAddress(*v4).view(), "192.0.2.7");
  const auto v6 = ParseIpAddress("::ffff:192.0.2.7");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->family, IpFamily::kV6);
  EXPECT_FALSE(ParseIpAddress("192.0.2.07").has_value());
}

TEST(PeerIpv4, UnmapsOnlyMappedAddresses) {
  EXPECT_EQ(PeerIpv4(*ParseIpAddress("198.51.100.7")), ParseIpv4("198.51.100.7"));
  EXPECT_EQ(PeerIpv4(*ParseIpAddress("::ffff:198.51.100.7")), ParseIpv4("198.51.100.7"));
  // The compatible form and a NAT64 prefix are IPv6 peers; their last 32 bits are not the
  // peer's IPv4 address.
  EXPECT_FALSE(PeerIpv4(*ParseIpAddress("::198.51.100.7")).has_value());
  EXPECT_FALSE(PeerIpv4(*ParseIpAddress("64:ff9b::198.51.100.7")).has_value());
  // One bit away from the mapped prefix: the group before the address must be exactly ffff.
  EXPECT_FALSE(PeerIpv4(*ParseIpAddress("::fffe:198.51.100.7")).has_value());
  EXPECT_FALSE(PeerIpv4(*ParseIpAddress("2001:db8::1")).has_value());
}

struct PrefixCase {
  std::string name;
  std::string peer;
  std::uint32_t bits = 64;
  std::string source;
};

class SourceOfPeer : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(SourceOfPeer, Ipv6CutToItsPrefixIpv4Whole) {
  const PrefixCase& c = GetParam();
  EXPECT_EQ(FormatIpAddress(SourcePrefix(*ParseIpAddress(c.peer), c.bits)).view(), c.source);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SourceOfPeer,
    ::testing::Values(
        PrefixCase{"ipv4_whole", "198.51.100.7", 32, "198.51.100.7"},
        PrefixCase{"mapped_whole", "::ffff:198.51.100.7", 64, "::ffff:198.51.100.7"},
        PrefixCase{"slash_64", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, "2001:db8:1:2::"},
        PrefixCase{"slash_56", "2001:db8:1:2ff:1::1", 56, "2001:db8:1:200::"},
        PrefixCase{"slash_61_mid_byte", "2001:db8::ffff:1:1:1:1", 61, "2001:db8:0:fff8::"},
        PrefixCase{"slash_32", "2001:db8:ffff::1", 32, "2001:db8::"},
        PrefixCase{"slash_128_whole", "2001:db8::1:2", 128, "2001:db8::1:2"},
        PrefixCase{"slash_127", "2001:db8::1:3", 127, "2001:db8::1:2"}),
    CaseName{});

struct ClassCase {
  std::string name;
  // Must be a valid dotted address, because the test dereferences the parse result without
  // checking it.
  std::string address;
  bool usable;
};

class AddressClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(AddressClass, OnlyUnicastOutsideTheReservedBlocks) {
  EXPECT_EQ(IsUsableUnicast(*ParseIpv4(GetParam().address)), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(Edges, AddressClass,
                         ::testing::Values(ClassCase{"this_network_first", "0.0.0.0", false},
                                           ClassCase{"this_network_last", "0.255.255.255", false},
                                           ClassCase{"after_this_network", "1.0.0.0", true},
                                           ClassCase{"before_loopback", "126.255.255.255", true},
                                           ClassCase{"loopback_first", "127.0.0.0", false},
                                           ClassCase{"loopback_last", "127.255.255.255", false},
                                           ClassCase{"after_loopback", "128.0.0.0", true},
                                           ClassCase{"before_link_local", "169.253.255.255", true},
                                           ClassCase{"link_local_first", "169.254.0.0", false},
                                           ClassCase{"link_local_last", "169.254.255.255", false},
                                           ClassCase{"after_link_local", "169.255.0.0", true},
                                           ClassCase{"before_multicast", "223.255.255.255", true},
                                           ClassCase{"multicast_first", "224.0.0.0", false},
                                           ClassCase{"multicast_last", "239.255.255.255", false},
                                           ClassCase{"reserved_first", "240.0.0.0", false},
                                           ClassCase{"broadcast", "255.255.255.255", false},
                                           ClassCase{"private", "10.1.2.3", true},
                                           ClassCase{"documentation", "192.0.2.1", true}),
                         CaseName{});

class Ipv6AddressClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Ipv6AddressClass, NoScopeSmallerThanTheWorldNorARefusedIpv4Address) {
  EXPECT_EQ(IsUsableIpv6(*ParseIpAddress(GetParam().address)), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Ipv6AddressClass,
    ::testing::Values(
        ClassCase{"global", "2a00:1450:4001:82a::200e", true},
        ClassCase{"documentation", "2001:db8::7", true},
        ClassCase{"unique_local", "fd12:3456:789a::1", true},
        ClassCase{"an_ipv4_address", "198.51.100.7", false}, ClassCase{"unspecified", "::", false},
        ClassCase{"loopback", "::1", false},
        ClassCase{"before_link_local", "fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        ClassCase{"link_local_first", "fe80::", false},
        ClassCase{"link_local_last", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        ClassCase{"site_local_first", "fec0::", false}, ClassCase{"site_local", "fec0::1", false},
        ClassCase{"site_local_last", "feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        ClassCase{"multicast", "ff02::1", false},
        ClassCase{"mapped_public", "::ffff:198.51.100.7", false},
        ClassCase{"mapped_loopback", "::ffff:127.0.0.1", false},
        ClassCase{"compatible_public", "::198.51.100.7", true},
        ClassCase{"compatible_loopback", "::127.0.0.1", false},
        ClassCase{"compatible_link_local", "::169.254.0.1", false},
        ClassCase{"compatible_this_network", "::2", false},
        ClassCase{"nat64_public", "64:ff9b::198.51.100.7", true},
        ClassCase{"nat64_loopback", "64:ff9b::7f00:1", false},
        ClassCase{"nat64_multicast", "64:ff9b::224.0.0.1", false},
        ClassCase{"nat64_prefix_differs", "64:ff9b:0:0:0:1:7f00:1", true},
        ClassCase{"6to4_public", "2002:c633:6407::1", true},
        ClassCase{"6to4_loopback", "2002:7f00:1::1", false},
        ClassCase{"6to4_link_local", "2002:a9fe:101::1", false},
        ClassCase{"6to4_broadcast", "2002:ffff:ffff::1", false},
        ClassCase{"after_6to4", "2003::7f00:1", true}),
    CaseName{});

// The parsers against the system's own inet_pton and inet_ntop, on texts made of the
// pieces addresses are made of, so that most are near misses of a real address.
std::string AddressLikeText(std::mt19937& random) {
  // Whole dotted addresses are among the pieces because four numbers and three dots would rarely
  // fall into place by chance. No piece may contain a NUL: inet_pton stops at it while our parsers
  // see the full length, and the two would differ for that reason alone.
  static const char* const kPieces[] = {
      "0", "1", "00", "01", "255", "256",     "1234",    "abcd",     "ABCD",      "12345", "ffff",
      "g", ":", "::", ".",  " ",   "0.0.0.0", "1.2.3.4", "1.2.3.04", "127.0.0.1", "%"};
  // Both bounds are inclusive, so a text has up to twelve pieces and may be empty, and the piece
  // index must end at the size minus one.
  std::uniform_int_distribution<std::size_t> count(0, 12);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t i = count(random); i > 0; --i) {
    text += kPieces[piece(random)];
  }
  return text;
}

TEST(IpAddress, TakesAndWritesWhatTheSystemsFunctionsDo) {
  // The fixed seed gives the same texts on every run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(51);
  std::size_t taken_v4 = 0;
  std::size_t taken_v6 = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = AddressLikeText(random);
    unsigned char v4[4];
    unsigned char v6[16];
    // inet_pton returns 1 only for a valid text. The buffers are filled only then, so they are
    // read only under system_v4 and system_v6.
    const bool system_v4 = inet_pton(AF_INET, text.c_str(), v4) == 1;
    const bool system_v6 = inet_pton(AF_INET6, text.c_str(), v6) == 1;
    const auto ours_v4 = ParseIpv4(text);
    const auto ours_v6 = ParseIpv6(text);
    // ASSERT stops at the first disagreement and keeps the dereferences below from touching an
    // empty result. The quotes make spaces and an empty text visible in the message.
    ASSERT_EQ(ours_v4.has_value(), system_v4) << '"' << text << '"';
    ASSERT_EQ(ours_v6.has_value(), system_v6) << '"' << text << '"';
    if (system_v4) {
      ++taken_v4;
      EXPECT_EQ(std::memcmp(ours_v4->octets.data(), v4, 4), 0) << text;
    }
    if (system_v6) {
      ++taken_v6;
      ASSERT_EQ(std::memcmp(ours_v6->bytes.data(), v6, 16), 0) << text;
      char written[INET6_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET6, v6, written, sizeof written), nullptr);
      // The bytes are already known to be equal here, so a difference can only come from the
      // formatter.
      ASSERT_EQ(FormatIpAddress(*ours_v6).view(), written) << text;
    }
  }
  // The pieces make enough real addresses for the comparison to mean something.
  EXPECT_GT(taken_v4, 100U);
  EXPECT_GT(taken_v6, 1000U);
}

}  // namespace
}  // namespace zonewardend
