// The dyndns2 request's texts: the hostname list, each hostname against the user's names,
// the myip list, and the reply lines.

#include "zonewardend/dyndns.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

// Runs the text steps of an update request on plain strings, with no connection and no DNS server.
// The hostname cases pass through CheckHostname against the settings built here, which hold two
// domains so that a refusal can come from the user's own domain list and not only from a name
// outside the configuration. The myip cases go from ParseIpAddress for the peer through ReadMyip
// to MyIpText, the form that DyndnsLine puts behind a code. Each test builds its own settings,
// user and address, so the tests can run in any order.
Settings TwoDomains() {
  Settings settings;
  LineError error;
  EXPECT_TRUE(
      ParseSettings("domain dyn.example.net\nprimary ::1\nkey /k\n"
                    "domain other.example\nprimary ::1\nkey /k\n",
                    settings, error));
  return settings;
}

// The path is compared whole and with case: a trailing slash or capitals make it a different path.
TEST(DyndnsPaths, TheClientsDefaultsAndNoOther) {
  EXPECT_TRUE(IsUpdatePath("/nic/update"));
  EXPECT_TRUE(IsUpdatePath("/update"));
  EXPECT_FALSE(IsUpdatePath("/nic/update/"));
  EXPECT_FALSE(IsUpdatePath("/NIC/update"));
  EXPECT_FALSE(IsUpdatePath("/"));
}

// Empty pieces are kept, not skipped, so the list has one more name than the text has commas.
// Refusing an empty name is left to CheckHostname, which answers kNotfqdn for it.
TEST(DyndnsHostnames, SplitAtCommasUpToTwenty) {
  HostnameList list;
  ASSERT_TRUE(SplitHostnames("a.example,b.example,,c", list));
  ASSERT_EQ(list.count, 4U);
  EXPECT_EQ(list.names[0], "a.example");
  EXPECT_EQ(list.names[2], "");
  EXPECT_EQ(list.names[3], "c");
  // The list still holds four names from the call above, so a count of 1 also shows that each call
  // starts afresh.
  ASSERT_TRUE(SplitHostnames("", list));
  EXPECT_EQ(list.count, 1U);
  // One name plus nineteen times ",x" makes exactly twenty; the last check adds a twenty-first,
  // which fails the whole split instead of being cut off.
  std::string twenty = "x";
  for (int i = 1; i < 20; ++i) {
    twenty += ",x";
  }
  ASSERT_TRUE(SplitHostnames(twenty, list));
  EXPECT_EQ(list.count, 20U);
  EXPECT_FALSE(SplitHostnames(twenty + ",x", list));
}

struct HostnameCase {
  std::string name;
  std::string hostname;
  std::string username;
  // Empty means no restriction: bob and Carol are accepted with an empty list, each under a
  // different configured domain.
  std::vector<std::string> user_domains;
  ReplyCode code;
  std::string resolved;
};

class DyndnsHostname : public ::testing::TestWithParam<HostnameCase> {};

TEST_P(DyndnsHostname, IsTheUsersNameOrItsCode) {
  const HostnameCase& c = GetParam();
  const Settings settings = TwoDomains();
  User user;
  user.name = c.username;
  user.domains = c.user_domains;
  ResolvedName name;
  EXPECT_EQ(CheckHostname(c.hostname, c.username, user, settings, name), c.code);
  // The resolved name is read for kGood only; for the other codes nothing here depends on what is
  // left in it.
  if (c.code == ReplyCode::kGood) {
    EXPECT_EQ(name.view(), c.resolved);
  }
}

// Syntax is separated from ownership: a malformed name gives kNotfqdn, a well-formed name that is
// not the user's gives kNohost. The label of sixty letters is within DNS's limit of 63, so that
// name is well formed and fails only as a name that is not bob's. For the user dyn,
// dyn.example.net does begin with the username, but the rest, example.net, is not a configured
// domain.
INSTANTIATE_TEST_SUITE_P(
    Cases, DyndnsHostname,
    ::testing::Values(
        HostnameCase{
            "own_name", "bob.dyn.example.net", "bob", {}, ReplyCode::kGood, "bob.dyn.example.net"},
        HostnameCase{"case_and_final_dot",
                     "BOB.Dyn.Example.Net.",
                     "bob",
                     {},
                     ReplyCode::kGood,
                     "bob.dyn.example.net"},
        HostnameCase{"username_in_capitals",
                     "carol.other.example",
                     "Carol",
                     {},
                     ReplyCode::kGood,
                     "carol.other.example"},
        HostnameCase{
            "another_users_name", "alice.dyn.example.net", "bob", {}, ReplyCode::kNohost, ""},
        HostnameCase{
            "a_name_below_the_users", "x.bob.dyn.example.net", "bob", {}, ReplyCode::kNohost, ""},
        HostnameCase{"the_domain_itself", "dyn.example.net", "dyn", {}, ReplyCode::kNohost, ""},
        HostnameCase{
            "a_domain_not_configured", "bob.example.org", "bob", {}, ReplyCode::kNohost, ""},
        HostnameCase{"a_domain_the_user_may_not_use",
                     "bob.other.example",
                     "bob",
                     {"dyn.example.net"},
                     ReplyCode::kNohost,
                     ""},
        HostnameCase{"a_username_that_is_no_label",
                     "bob_1.dyn.example.net",
                     "bob_1",
                     {},
                     ReplyCode::kNotfqdn,
                     ""},
        HostnameCase{"one_label", "bob", "bob", {}, ReplyCode::kNotfqdn, ""},
        HostnameCase{"one_label_and_a_dot", "bob.", "bob", {}, ReplyCode::kNotfqdn, ""},
        HostnameCase{"empty", "", "bob", {}, ReplyCode::kNotfqdn, ""},
        HostnameCase{"an_empty_label", "bob..dyn.example.net", "bob", {}, ReplyCode::kNotfqdn, ""},
        HostnameCase{"a_space", "bob.dyn.example.net ", "bob", {}, ReplyCode::kNotfqdn, ""},
        HostnameCase{"a_long_domain",
                     "bob." + std::string(60, 'a') + ".dyn.example.net",
                     "bob",
                     {},
                     ReplyCode::kNohost,
                     ""}),
    CaseName{});

struct MyipCase {
  std::string name;
  // No value means the parameter was absent and "" that it was sent empty; in both cases the
  // address comes from the peer.
  std::optional<std::string> text;
  std::string peer;
  bool good;
  std::string reply_text;  // MyIpText of the result
};

class DyndnsMyip : public ::testing::TestWithParam<MyipCase> {};

TEST_P(DyndnsMyip, ReadsTheAddressesOrRefuses) {
  const MyipCase& c = GetParam();
  const auto peer = ParseIpAddress(c.peer);
  ASSERT_TRUE(peer);
  // The view points into the case's own string, which outlives the call.
  const std::optional<MyIp> address =
      ReadMyip(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, *peer);
  // This has to be an ASSERT, since the result is dereferenced below when the case is good.
  ASSERT_EQ(address.has_value(), c.good);
  if (c.good) {
    EXPECT_EQ(MyIpText(*address), c.reply_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DyndnsMyip,
    ::testing::Values(
        MyipCase{"ipv4", "192.0.2.7", "198.51.100.1", true, "192.0.2.7"},
        MyipCase{"ipv6", "2001:DB8:0:0::7", "198.51.100.1", true, "2001:db8::7"},
        MyipCase{"both", "192.0.2.7,2001:db8::7", "198.51.100.1", true, "192.0.2.7,2001:db8::7"},
        MyipCase{"both_ipv6_first", "2001:db8::7,192.0.2.7", "198.51.100.1", true,
                 "192.0.2.7,2001:db8::7"},
        MyipCase{"absent_ipv4_peer", std::nullopt, "198.51.100.1", true, "198.51.100.1"},
        MyipCase{"empty_ipv6_peer", "", "2001:db8::9", true, "2001:db8::9"},
        MyipCase{"absent_mapped_peer", std::nullopt, "::ffff:198.51.100.1", true, "198.51.100.1"},
        MyipCase{"absent_loopback_peer", std::nullopt, "127.0.0.1", false, ""},
        MyipCase{"two_ipv4", "192.0.2.7,192.0.2.8", "198.51.100.1", false, ""},
        MyipCase{"two_ipv6", "2001:db8::7,2001:db8::8", "198.51.100.1", false, ""},
        MyipCase{"three", "192.0.2.7,2001:db8::7,192.0.2.8", "198.51.100.1", false, ""},
        MyipCase{"a_trailing_comma", "192.0.2.7,", "198.51.100.1", false, ""},
        MyipCase{"leading_zero", "192.0.2.07", "198.51.100.1", false, ""},
        MyipCase{"multicast", "224.0.0.1", "198.51.100.1", false, ""},
        MyipCase{"ipv6_loopback", "::1", "198.51.100.1", false, ""},
        MyipCase{"ipv6_unspecified", "::", "198.51.100.1", false, ""},
        MyipCase{"ipv6_link_local", "fe80::1", "198.51.100.1", false, ""},
        MyipCase{"link_local", "169.254.1.1", "198.51.100.1", false, ""},
        MyipCase{"ipv6_site_local", "fec0::1", "198.51.100.1", false, ""},
        MyipCase{"ipv6_6to4_loopback", "192.0.2.7,2002:7f00:1::1", "198.51.100.1", false, ""},
        MyipCase{"absent_link_local_ipv6_peer", std::nullopt, "fe80::9", false, ""},
        MyipCase{"ipv6_multicast", "ff02::1", "198.51.100.1", false, ""},
        MyipCase{"ipv4_mapped", "::ffff:192.0.2.7", "198.51.100.1", false, ""},
        MyipCase{"a_name", "router.example", "198.51.100.1", false, ""}),
    CaseName{});

TEST(DyndnsLine, CarriesTheAddressesOfGoodAndNochgOnly) {
  MyIp address;
  address.v4 = ParseIpv4("192.0.2.7");
  address.v6 = ParseIpv6("2001:db8::7");
  EXPECT_EQ(DyndnsLine(ReplyCode::kGood, address), "good 192.0.2.7,2001:db8::7\n");
  // Without the IPv6 address the comma has to go too. The IPv4 address stays set for the codes
  // below, so their bare lines show that the code, not a lack of addresses, decides what is
  // written.
  address.v6.reset();
  EXPECT_EQ(DyndnsLine(ReplyCode::kNochg, address), "nochg 192.0.2.7\n");
  EXPECT_EQ(DyndnsLine(ReplyCode::kNotfqdn, address), "notfqdn\n");
  EXPECT_EQ(DyndnsLine(ReplyCode::kNumhost, address), "numhost\n");
  EXPECT_EQ(DyndnsLine(ReplyCode::kDnserr, address), "dnserr\n");
}

}  // namespace
}  // namespace zonewardend
