// The settings file: its defaults, each option, and each refusal at its line.

#include "zonewardend/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::testing::CaseName;

const std::string kDomain =
    "domain dyn.example.net\n"
    "  primary 192.0.2.53\n"
    "  key /etc/zonewarden/dyn.key\n";

// The address must be a valid literal, since the parse result is dereferenced unchecked.
Endpoint At(const std::string& address, std::uint16_t port) {
  return {*ParseIpAddress(address), port};
}

TEST(Settings, DefaultsForAFileWithADomainOnly) {
  Settings settings;
  LineError error;
  ASSERT_TRUE(ParseSettings(kDomain, settings, error)) << error.line << ": " << error.what;
  EXPECT_EQ(settings.listen, (std::vector<Endpoint>{At("0.0.0.0", 50), At("::", 50)}));
  EXPECT_EQ(settings.listen[1].address.family, IpFamily::kV6);
  EXPECT_FALSE(settings.reuse_port);
  EXPECT_EQ(settings.users_path, "/etc/zonewarden/users");
  EXPECT_EQ(settings.ttl, 60U);
  EXPECT_EQ(settings.max_connections, 0U);
  EXPECT_EQ(settings.max_per_source, 16U);
  EXPECT_EQ(settings.ipv6_source_prefix, 64U);
  EXPECT_EQ(settings.max_failures, 10U);
  EXPECT_EQ(settings.failure_window, 600U);
  EXPECT_EQ(settings.idle_timeout, 660U);
  EXPECT_EQ(settings.partial_timeout, 30U);
  EXPECT_EQ(settings.first_record_timeout, 30U);
  EXPECT_EQ(settings.update_timeout, 5U);
  EXPECT_FALSE(settings.http.enabled);
  ASSERT_EQ(settings.domains.size(), 1U);
  const DomainSettings& domain = settings.domains[0];
  EXPECT_EQ(domain.name, "dyn.example.net");
  EXPECT_EQ(domain.zone, "dyn.example.net");
  EXPECT_EQ(domain.primary, At("192.0.2.53", 53));
  EXPECT_EQ(domain.key_path, "/etc/zonewarden/dyn.key");
  EXPECT_EQ(domain.line, 1U);
}

// Each line adds one address, kept in file order. The second is an IPv4 address in its IPv6-mapped
// spelling, which must come out as ParseIpAddress reads it.
TEST(Settings, BalancersByAddressOneALine) {
  Settings settings;
  LineError error;
  ASSERT_TRUE(ParseSettings("proxy-from 127.0.0.1\nproxy-from ::ffff:192.0.2.7\n" + kDomain,
                            settings, error))
      << error.line << ": " << error.what;
  EXPECT_EQ(settings.proxy_from, (std::vector<IpAddress>{*ParseIpAddress("127.0.0.1"),
                                                         *ParseIpAddress("::ffff:192.0.2.7")}));
  // Fresh settings, so the empty list is seen for a file without the option and not as something
  // left from the first parse.
  Settings defaults;
  ASSERT_TRUE(ParseSettings(kDomain, defaults, error));
  EXPECT_TRUE(defaults.proxy_from.empty());
}

TEST(Settings, EveryOptionGiven) {
  const std::string text =
      "# zonewardend settings\r\n"
      "listen 192.0.2.1\t5050   # a comment after the words\n"
      "listen 2001:db8::1\n"
      "reuse-port yes\n"
      "users /srv/users\n"
      "ttl 0\n"
      "max-connections 1000\n"
      "max-per-source 4\n"
      "ipv6-source-prefix 56\n"
      "max-failures 3 120\n"
      "idle-timeout 301\n"
      "partial-timeout 10\n"
      "first-record-timeout 20\n"
      "update-timeout 86400\n"
      "\n"
      "domain Dyn.Example.NET.\n"
      "\tzone EXAMPLE.net\n"
      "\tprimary 2001:db8::53 5353\n"
      "\tkey /k/dyn\n"
      "domain example.org\n"
      "key /k/org\n"
      "primary ::ffff:192.0.2.9\n";
  Settings settings;
  LineError error;
  ASSERT_TRUE(ParseSettings(text, settings, error)) << error.line << ": " << error.what;
  EXPECT_EQ(settings.listen, (std::vector<Endpoint>{At("192.0.2.1", 5050), At("2001:db8::1", 50)}));
  EXPECT_TRUE(settings.reuse_port);
  EXPECT_EQ(settings.users_path, "/srv/users");
  EXPECT_EQ(settings.ttl, 0U);
  EXPECT_EQ(settings.max_connections, 1000U);
  EXPECT_EQ(settings.max_per_source, 4U);
  EXPECT_EQ(settings.ipv6_source_prefix, 56U);
  EXPECT_EQ(settings.max_failures, 3U);
  EXPECT_EQ(settings.failure_window, 120U);
  EXPECT_EQ(settings.idle_timeout, 301U);
  EXPECT_EQ(settings.partial_timeout, 10U);
  EXPECT_EQ(settings.first_record_timeout, 20U);
  EXPECT_EQ(settings.update_timeout, 86400U);
  ASSERT_EQ(settings.domains.size(), 2U);
  EXPECT_EQ(settings.domains[0].name, "dyn.example.net");
  EXPECT_EQ(settings.domains[0].zone, "example.net");
  EXPECT_EQ(settings.domains[0].primary, At("2001:db8::53", 5353));
  EXPECT_EQ(settings.domains[0].key_path, "/k/dyn");
  EXPECT_EQ(settings.domains[0].line, 16U);
  EXPECT_EQ(settings.domains[1].name, "example.org");
  EXPECT_EQ(settings.domains[1].primary, At("::ffff:192.0.2.9", 53));
  EXPECT_EQ(settings.domains[1].line, 20U);

  EXPECT_EQ(FindDomain(settings, "DYN.example.net."), &settings.domains[0]);
  EXPECT_EQ(FindDomain(settings, "example.org"), &settings.domains[1]);
  EXPECT_EQ(FindDomain(settings, "example.org.."), nullptr);
  EXPECT_EQ(FindDomain(settings, "example.net"), nullptr);
}

TEST(Settings, TheHttpListenerOverTls) {
  const std::string text =
      "http-listen 2001:db8::1\n"
      "tls-certificate /etc/zonewarden/cert.pem\n"
      "tls-key /etc/zonewarden/key.pem\n"
      "http-max-connections 10\n"
      "http-request-limit 1024\n"
      "http-timeout 3\n" +
      kDomain;
  Settings settings;
  LineError error;
  ASSERT_TRUE(ParseSettings(text, settings, error)) << error.line << ": " << error.what;
  EXPECT_TRUE(settings.http.enabled);
  EXPECT_FALSE(settings.http.cleartext);
  EXPECT_EQ(settings.http.listen, std::vector<Endpoint>{At("2001:db8::1", 443)});
  EXPECT_EQ(settings.http.certificate_path, "/etc/zonewarden/cert.pem");
  EXPECT_EQ(settings.http.key_path, "/etc/zonewarden/key.pem");
  EXPECT_EQ(settings.http.max_connections, 10U);
  EXPECT_EQ(settings.http.request_limit, 1024U);
  EXPECT_EQ(settings.http.timeout, 3U);
}

TEST(Settings, TheHttpListenerInClearTextAndItsDefaults) {
  Settings settings;
  LineError error;
  ASSERT_TRUE(
      ParseSettings("http-listen 127.0.0.2 8080\nhttp-cleartext yes\n" + kDomain, settings, error))
      << error.line << ": " << error.what;
  EXPECT_TRUE(settings.http.cleartext);
  EXPECT_EQ(settings.http.listen, std::vector<Endpoint>{At("127.0.0.2", 8080)});
  ASSERT_TRUE(ParseSettings("http-listen ::1\nhttp-cleartext yes\n" + kDomain, settings, error))
      << error.line << ": " << error.what;
  EXPECT_EQ(settings.http.max_connections, 256U);
  EXPECT_EQ(settings.http.request_limit, 8192U);
  EXPECT_EQ(settings.http.timeout, 10U);
}

// Behind DS-Lite only IPv6 reaches the service: one process takes dyndns2 on both
// families, each line its own listener, in the file's order.
TEST(Settings, HttpListenOnEachFamily) {
  Settings settings;
  LineError error;
  ASSERT_TRUE(
      ParseSettings("http-listen 0.0.0.0\nhttp-listen ::\nhttp-listen :: 8443\n"
                    "tls-certificate /c.pem\ntls-key /k.pem\n" +
                        kDomain,
                    settings, error))
      << error.line << ": " << error.what;
  EXPECT_EQ(settings.http.listen,
            (std::vector<Endpoint>{At("0.0.0.0", 443), At("::", 443), At("::", 8443)}));
  ASSERT_TRUE(ParseSettings(
      "http-listen 127.0.0.1 8080\nhttp-cleartext yes\nhttp-listen ::1 8080\n" + kDomain, settings,
      error))
      << error.line << ": " << error.what;
  EXPECT_EQ(settings.http.listen, (std::vector<Endpoint>{At("127.0.0.1", 8080), At("::1", 8080)}));
}

struct RefusalCase {
  std::string name;
  std::string text;
  // The line the error must name, from 1. It is 0 when the fault belongs to no line, as for a file
  // without any domain.
  std::size_t line;
  std::string what;  // a part of the message
};

class SettingsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SettingsRefusal, NamesTheLineAndWhatIsWrong) {
  const RefusalCase& c = GetParam();
  Settings settings;
  // A value that is neither the default 60 nor given in any row, so a parser that reset or
  // overwrote the settings before failing would be caught below.
  settings.ttl = 1234;
  LineError error;
  ASSERT_FALSE(ParseSettings(c.text, settings, error));
  EXPECT_EQ(error.line, c.line);
  // Only a part of the message has to match, so its wording can grow without touching the table.
  EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
  // A refused file must leave no trace in the caller's settings, even when valid lines came before
  // the bad one.
  EXPECT_EQ(settings.ttl, 1234U);
  EXPECT_TRUE(settings.domains.empty());
}

// Puts the lines above a complete domain, so the file would parse without them and their own
// numbers start at 1.
std::string Before(const std::string& lines) { return lines + kDomain; }

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsRefusal,
    ::testing::Values(
        RefusalCase{"unknown_keyword", Before("# c\nlisten-on 1.2.3.4\n"), 2,
                    "unknown keyword \"listen-on\""},
        RefusalCase{"keyword_case", Before("TTL 60\n"), 1, "unknown keyword"},
        RefusalCase{"missing_value", Before("ttl\n"), 1, "ttl takes SECONDS"},
        RefusalCase{"extra_word", Before("ttl 60 70\n"), 1, "ttl takes SECONDS"},
        RefusalCase{"too_many_words", Before("listen 1.2.3.4 50 60\n"), 1,
                    "listen takes ADDRESS [PORT]"},
        RefusalCase{"max_failures_one_value", Before("max-failures 3\n"), 1,
                    "max-failures takes N SECONDS"},
        RefusalCase{"reuse_port_not_yes_or_no", Before("reuse-port on\n"), 1,
                    "reuse-port takes yes or no, not \"on\""},
        RefusalCase{"reuse_port_no_then_yes", Before("reuse-port no\nreuse-port yes\n"), 2,
                    "given twice"},
        RefusalCase{"proxy_from_host_name", Before("proxy-from haproxy\n"), 1,
                    "not an IPv4 or IPv6 address"},
        RefusalCase{"proxy_from_twice", Before("proxy-from 10.0.0.1\nproxy-from 10.0.0.1\n"), 2,
                    "given twice"},
        RefusalCase{"ttl_too_big", Before("ttl 86401\n"), 1, "from 0 to 86400"},
        RefusalCase{"ttl_negative", Before("ttl -1\n"), 1, "from 0 to 86400"},
        RefusalCase{"ttl_not_a_number", Before("ttl 6O\n"), 1, "not \"6O\""},
        RefusalCase{"ttl_overflow", Before("ttl 4294967356\n"), 1, "from 0 to 86400"},
        RefusalCase{"idle_below_the_resends", Before("idle-timeout 300\n"), 1, "from 301"},
        RefusalCase{"max_per_source_zero", Before("max-per-source 0\n"), 1, "from 1"},
        RefusalCase{"ipv6_prefix_wider_than_32", Before("ipv6-source-prefix 31\n"), 1,
                    "ipv6-source-prefix takes a number from 32 to 128, not \"31\""},
        RefusalCase{"ipv6_prefix_past_128", Before("ipv6-source-prefix 129\n"), 1,
                    "from 32 to 128"},
        RefusalCase{"ipv6_prefix_as_cidr", Before("ipv6-source-prefix /64\n"), 1, "not \"/64\""},
        RefusalCase{"failure_window_zero", Before("max-failures 3 0\n"), 1, "from 1"},
        RefusalCase{"port_zero", Before("listen 1.2.3.4 0\n"), 1, "from 1 to 65535"},
        RefusalCase{"port_too_big", Before("listen 1.2.3.4 65536\n"), 1, "from 1 to 65535"},
        RefusalCase{"bad_listen_address", Before("listen 1.2.3.04\n"), 1,
                    "not an IPv4 or IPv6 address"},
        RefusalCase{"listen_host_name", Before("listen localhost\n"), 1,
                    "not an IPv4 or IPv6 address"},
        RefusalCase{"listen_twice", Before("listen :: 50\nlisten 0:0::0\n"), 2, "given twice"},
        RefusalCase{"option_twice", Before("ttl 60\n\nttl 70\n"), 3,
                    "ttl is given twice (first on line 1)"},
        RefusalCase{"relative_users_path", Before("users etc/users\n"), 1, "absolute path"},
        RefusalCase{"option_after_a_domain", kDomain + "ttl 60\n", 4,
                    "above the first domain line (line 1)"},
        RefusalCase{"zone_outside_a_domain", "zone example.net\n" + kDomain, 1,
                    "below a domain line"},
        RefusalCase{"key_outside_a_domain", "key /k\n" + kDomain, 1, "below a domain line"},
        RefusalCase{"no_domain", "ttl 60\n", 0, "no domain line"},
        RefusalCase{"empty_file", "", 0, "no domain line"},
        RefusalCase{"domain_without_primary", "\ndomain a.example\nkey /k\n", 2,
                    "domain a.example has no primary line"},
        RefusalCase{"domain_without_key", "domain a.example\nprimary ::1\n" + kDomain, 1,
                    "domain a.example has no key line"},
        RefusalCase{"duplicate_domain", kDomain + "domain DYN.example.net.\n", 4,
                    "given twice (first on line 1)"},
        RefusalCase{"domain_not_a_name", "domain dyn_example.net\n", 1, "not a host name"},
        RefusalCase{"domain_two_dots", "domain dyn.example.net..\n", 1, "not a host name"},
        RefusalCase{"domain_empty_label", "domain dyn..example.net\n", 1, "not a host name"},
        RefusalCase{"domain_longer_than_the_field", "domain " + std::string(60, 'a') + ".net\n", 1,
                    "longer than the 63 bytes"},
        RefusalCase{"domain_not_in_zone", kDomain + "zone other.net\n", 4,
                    "is not in zone other.net"},
        RefusalCase{"zone_a_suffix_not_a_parent",
                    "domain dyn.example.net\nzone ample.net\nprimary ::1\nkey /k\n", 2,
                    "not in zone"},
        RefusalCase{"zone_twice", kDomain + "zone example.net\nzone net\n", 5,
                    "zone is given twice for domain dyn.example.net (first on line 4)"},
        RefusalCase{"primary_bad_address", "domain a.example\nprimary ns1.example\n", 2,
                    "not an IPv4 or IPv6 address"},
        RefusalCase{"primary_bad_port", "domain a.example\nprimary ::1 x\n", 2, "from 1 to 65535"},
        RefusalCase{"relative_key", "domain a.example\nkey a.key\n", 2, "absolute path"},
        RefusalCase{"control_character", Before("ttl 60\x0b\n"), 1, "control character (\\x0b)"},
        RefusalCase{"nul", Before(std::string("ttl 60\0\n", 8)), 1, "control character (\\x00)"},
        RefusalCase{"http_without_tls", Before("ttl 60\nhttp-listen ::1\n"), 2,
                    "needs a tls-certificate and a tls-key line"},
        RefusalCase{"http_certificate_without_key",
                    Before("http-listen ::1\ntls-certificate /c.pem\n"), 1, "and a tls-key"},
        RefusalCase{"http_cleartext_and_tls",
                    Before("http-listen ::1\nhttp-cleartext yes\ntls-key /k.pem\n"), 1,
                    "plain HTTP or TLS, not both"},
        RefusalCase{"http_cleartext_not_yes", Before("http-listen ::1\nhttp-cleartext on\n"), 2,
                    "takes yes, not \"on\""},
        RefusalCase{"http_cleartext_on_every_address",
                    Before("http-listen 0.0.0.0\n\nhttp-cleartext yes\n"), 3,
                    "http-cleartext yes on 0.0.0.0, which is not a loopback address"},
        RefusalCase{"http_cleartext_on_a_public_address",
                    Before("http-listen 192.0.2.1 80\nhttp-cleartext yes\n"), 2,
                    "listen on 127.0.0.1 or ::1 behind a proxy"},
        RefusalCase{"http_cleartext_on_every_ipv6_address",
                    Before("http-cleartext yes\nhttp-listen ::\n"), 1, "on ::, which is not"},
        RefusalCase{"http_cleartext_next_to_loopback",
                    Before("http-listen ::2\nhttp-cleartext yes\n"), 2, "on ::2, which is not"},
        RefusalCase{"tls_without_http_listen", Before("tls-certificate /c.pem\n"), 1,
                    "without an http-listen line"},
        RefusalCase{"http_listen_twice",
                    Before("http-listen ::1\nhttp-cleartext yes\nhttp-listen 0:0::1 443\n"), 3,
                    "http-listen: ::1 port 443 is given twice"},
        RefusalCase{"http_cleartext_on_a_later_listener",
                    Before("http-listen ::1\nhttp-cleartext yes\nhttp-listen 127.0.0.1\n"
                           "http-listen 192.0.2.1 8080\n"),
                    2, "http-cleartext yes on 192.0.2.1, which is not a loopback address"},
        RefusalCase{"http_without_tls_on_its_first_line",
                    Before("ttl 60\nhttp-listen ::1\nhttp-listen ::2\n"), 2,
                    "needs a tls-certificate and a tls-key line"},
        RefusalCase{"tls_key_relative", Before("http-listen ::1\ntls-key k.pem\n"), 2,
                    "absolute path"},
        RefusalCase{"http_request_limit_too_small",
                    Before("http-listen ::1\nhttp-cleartext yes\nhttp-request-limit 100\n"), 3,
                    "from 1024"},
        RefusalCase{"http_timeout_zero",
                    Before("http-listen ::1\nhttp-cleartext yes\nhttp-timeout 0\n"), 3, "from 1"},
        RefusalCase{"line_too_long", Before("# " + std::string(1100, 'x') + "\n"), 1,
                    "longer than 1024 bytes"}),
    CaseName{});

// Here the settings already hold a successful parse, as they would on a reload, where the table
// above starts from fresh ones.
TEST(Settings, AFailureLeavesTheSettingsAsTheyWere) {
  Settings settings;
  LineError error;
  ASSERT_TRUE(ParseSettings(kDomain, settings, error));
  // The new ttl and the domain are valid and are read before the last line fails. Written straight
  // into the settings, they would leave ttl at 5; the old 60 shows that results are handed over
  // only once the whole text is accepted.
  ASSERT_FALSE(ParseSettings("ttl 5\n" + kDomain + "bogus\n", settings, error));
  EXPECT_EQ(settings.ttl, 60U);
  EXPECT_EQ(settings.domains.size(), 1U);
}

}  // namespace
}  // namespace zonewardend
