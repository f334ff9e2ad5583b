#pragma once

// The dyndns2 requests that routers, ddclient and inadyn send, read by the same rules as
// the client's records: the paths the update is reached under, the hostname list, the
// myip list, and the reply line of each name. Free of the OS and of the HTTP library, so
// that its tests and its fuzz target take it as it is; http.cpp drives it.
//
//   GET /nic/update?hostname=alice.dyn.example.net[,...]&myip=ADDRESS[,ADDRESS]
//
// Each hostname is checked in this order, the first failure deciding its line:
//
//   CheckHostname   notfqdn    not a host name with at least two labels
//                   nohost     not USERNAME.DOMAIN for the user and a domain they may use
//   ReadMyip        badaddr    myip is not one usable IPv4 address, one IPv6 address, or
//                              one of each, separated by a comma

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zonewardend/ip_address.h"
#include "zonewardend/record_check.h"
#include "zonewardend/settings.h"
#include "zonewardend/users_file.h"

namespace zonewardend {

// dyndns2 takes at most 20 hostnames in one request and answers numhost past that.
inline constexpr std::size_t kMostHostnames = 20;

// The update's paths: /nic/update, which every dyndns2 client sends unless told
// otherwise, and /update, which some routers' custom-provider pages default to.
bool IsUpdatePath(std::string_view path);

struct HostnameList {
  std::array<std::string_view, kMostHostnames> names{};
  std::size_t count = 0;
};

// The comma-separated hostnames, each as it is (checked by CheckHostname). False for more
// than kMostHostnames; an empty text is one empty hostname, which is notfqdn.
[[nodiscard]] bool SplitHostnames(std::string_view text, HostnameList& list);

// The hostname as the user's name: kGood with name set, kNotfqdn or kNohost.
ReplyCode CheckHostname(std::string_view hostname, std::string_view username, const User& user,
                        const Settings& settings, ResolvedName& name);

// The addresses the names get: an A set, an AAAA set, or both.
struct MyIp {
  std::optional<Ipv4Address> v4;
  std::optional<IpAddress> v6;
};

// myip's text, or the request's source address when there is no myip (absent, or
// empty); none for badaddr.
std::optional<MyIp> ReadMyip(std::optional<std::string_view> text, const IpAddress& peer);

// "1.2.3.4", "2001:db8::1" or "1.2.3.4,2001:db8::1": the addresses of a good or nochg line.
std::string MyIpText(const MyIp& address);

// One name's line of the reply, with its line feed: "good 1.2.3.4\n", "nohost\n".
std::string DyndnsLine(ReplyCode code, const MyIp& address);

}  // namespace zonewardend
