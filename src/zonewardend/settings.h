#pragma once

// The service's settings file (kDefaultSettingsPath), read line by line: "#" starts a
// comment that runs to the end of the line, words are split at spaces and tabs. The
// service-wide options come first; each "domain NAME" line starts a domain, and the zone,
// primary and key lines below it belong to it until the next domain line:
//
//   listen ADDRESS [PORT]          repeatable; default 0.0.0.0 50 and :: 50
//   reuse-port yes|no              default no; yes: SO_REUSEPORT, for several processes
//   proxy-from ADDRESS             repeatable; a balancer whose PROXY header is read
//   users PATH                     default /etc/zonewarden/users
//   ttl SECONDS                    default 60
//   max-connections N              default 0: from the process's file limit, less a margin
//   max-per-source N               default 16
//   ipv6-source-prefix BITS        default 64: an IPv6 source of the limits is its /BITS
//   max-failures N SECONDS         default 10 600
//   idle-timeout SECONDS           default 660
//   partial-timeout SECONDS        default 30
//   first-record-timeout SECONDS   default 30
//   update-timeout SECONDS         default 5
//   http-listen ADDRESS [PORT]     repeatable; the dyndns2 listener; none by default; port 443
//   tls-certificate PATH           required with http-listen, unless http-cleartext
//   tls-key PATH                   required with http-listen, unless http-cleartext
//   http-cleartext yes             plain HTTP on http-listen, in place of TLS
//   http-max-connections N         default 256
//   http-request-limit BYTES       default 8192: request line and headers, 1024 at least
//   http-timeout SECONDS           default 10: for the whole request to come
//   domain NAME
//     zone ZONE                    default NAME; NAME must be ZONE or under it
//     primary ADDRESS [PORT]       required; port 53 by default
//     key PATH                     required; a tsig-keygen file
//
// Addresses are IPv4 or IPv6 literals, parsed here (ip_address.h) so that a bad one is
// refused with its line; the loop gets them as bytes. Paths must be absolute, since the
// service does not run in the directory it was started from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zonewardend/file_lines.h"
#include "zonewardend/ip_address.h"

namespace zonewardend {

inline constexpr std::string_view kDefaultSettingsPath = "/etc/zonewarden/zonewardend.conf";
inline constexpr std::uint16_t kDefaultListenPort = 50;
inline constexpr std::uint16_t kDefaultPrimaryPort = 53;
inline constexpr std::uint16_t kDefaultHttpsPort = 443;

// The dyndns2 listener (http.cpp): off unless the file has an http-listen line; TLS with
// the certificate and key files, or plain HTTP where the file says http-cleartext yes.
struct HttpSettings {
  bool enabled = false;
  std::vector<Endpoint> listen;  // one listener for each http-listen line
  std::string certificate_path;  // PEM, the server's certificate first, then its chain
  std::string key_path;          // PEM
  bool cleartext = false;
  std::uint32_t max_connections = 256;
  std::uint32_t request_limit = 8192;  // bytes of request line and headers
  std::uint32_t timeout = 10;          // seconds for a connection to send its request
};

struct DomainSettings {
  std::string name;  // canonical: lower case, no trailing dot; at most 63 bytes
  std::string zone;  // canonical; name is zone or under it
  Endpoint primary;
  std::string key_path;
  std::size_t line = 0;  // of its domain line, for messages about it
};

struct Settings {
  std::vector<Endpoint> listen;  // the defaults unless the file has listen lines
  // Each listener with SO_REUSEPORT: several processes of the service on one port, each
  // with a socket of its own, which the kernel gives every new connection to one of.
  bool reuse_port = false;
  // Balancers in front of the service: a connection from one of these addresses starts
  // with a PROXY header (proxy_header.h) that names the client, whose address then
  // stands for the connection's. From any other address no header is read.
  std::vector<IpAddress> proxy_from;
  std::string users_path = "/etc/zonewarden/users";
  std::uint32_t ttl = 60;
  std::uint32_t max_connections = 0;  // 0: the loop sets it from the file limit
  std::uint32_t max_per_source = 16;
  // The per-source limits (connections, failed passwords) count an IPv6 client by its
  // prefix of this many bits: a subscriber's /64 gives it more addresses than any limit.
  std::uint32_t ipv6_source_prefix = 64;
  std::uint32_t max_failures = 10;
  std::uint32_t failure_window = 600;  // seconds over which max_failures counts
  std::uint32_t idle_timeout = 660;
  std::uint32_t partial_timeout = 30;
  std::uint32_t first_record_timeout = 30;
  std::uint32_t update_timeout = 5;
  HttpSettings http;
  std::vector<DomainSettings> domains;  // at least one, no two with the same name
};

// The settings a file without any lines but its domains gives.
Settings DefaultSettings();

// Reads the settings file's text into settings. A bad file is refused: false, with the
// line and what is wrong in error, and settings left as it was.
[[nodiscard]] bool ParseSettings(std::string_view text, Settings& settings, LineError& error);

// The configured domain a record's domain text names: compared without case, one trailing
// dot allowed. Null for none.
const DomainSettings* FindDomain(const Settings& settings, std::string_view name);

}  // namespace zonewardend
