#include "zonewardend/settings.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "zonewardend/dns_name.h"

namespace zonewardend {

namespace {

// A line has one keyword and at most two values.
constexpr std::size_t kMostWords = 3;

// The longest domain the record's domain field can carry: 63 bytes and its NUL.
constexpr std::size_t kDomainLimit = 63;

// The client sends its record every 300 seconds; a shorter idle limit would close every
// connection between two of them.
constexpr std::uint32_t kResendInterval = 300;

// A day, the upper bound for every option given in seconds.
constexpr std::uint32_t kMostSeconds = 86400;
constexpr std::uint32_t kMostCount = 1000000;

// The words are views into the line's text, so they hold only as long as that text does. Entries
// from count on are empty views.
struct Words {
  std::array<std::string_view, kMostWords> word{};
  std::size_t count = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line's words up to a word that starts with "#". false for more than kMostWords.
bool SplitWords(std::string_view text, Words& words) {
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && IsBlank(text[at])) {
      ++at;
    }
    // "#" starts a comment only where a word would begin: "a#b" stays one word, while "a #b" ends
    // after "a".
    if (at == text.size() || text[at] == '#') {
      return true;
    }
    std::size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) {
      ++end;
    }
    // Tested only once a further word has been found, so three words followed by blanks or a
    // comment still fit. On false the first three words stay in place, and ReadLine uses the
    // keyword among them for its message.
    if (words.count == kMostWords) {
      return false;
    }
    words.word[words.count++] = text.substr(at, end - at);
    at = end;
  }
}

// Takes decimal digits only, with no sign or blanks, and gives nothing for a value outside least
// to most, both ends included.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t least,
                                         std::uint32_t most) {
  // Ten digits are enough for any 32-bit value and keep the 64-bit sum far from overflow: the
  // largest, 9999999999, is then refused by the range test rather than wrapping. Leading zeros
  // count towards the ten.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::uint64_t value = std::accumulate(
      text.begin(), text.end(), std::uint64_t{0},
      [](std::uint64_t sum, char c) { return sum * 10 + static_cast<std::uint64_t>(c - '0'); });
  if (value < least || value > most) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// One row of the keyword table. least and most count the values alone, without the keyword.
struct OptionForm {
  std::string_view keyword;
  std::string_view values;  // the words after the keyword, for messages
  std::size_t least;        // values
  std::size_t most;
};

// Indexes into kForms, in its order.
enum Keyword : std::size_t {
  kListen,
  kReusePort,
  kProxyFrom,
  kUsers,
  kTtl,
  kMaxConnections,
  kMaxPerSource,
  kIpv6SourcePrefix,
  kMaxFailures,
  kIdleTimeout,
  kPartialTimeout,
  kFirstRecordTimeout,
  kUpdateTimeout,
  kHttpListen,
  kTlsCertificate,
  kTlsKey,
  kHttpCleartext,
  kHttpMaxConnections,
  kHttpRequestLimit,
  kHttpTimeout,
  // The order carries meaning: ReadLine treats what stands before kDomain as service-wide and what
  // stands after it as part of a domain's block, so a new keyword must go on the right side.
  kDomain,
  kZone,
  kPrimary,
  kKey,
  kKeywordCount
};

constexpr std::array<OptionForm, kKeywordCount> kForms{{
    {"listen", "ADDRESS [PORT]", 1, 2},
    {"reuse-port", "YES|NO", 1, 1},
    {"proxy-from", "ADDRESS", 1, 1},
    {"users", "PATH", 1, 1},
    {"ttl", "SECONDS", 1, 1},
    {"max-connections", "N", 1, 1},
    {"max-per-source", "N", 1, 1},
    {"ipv6-source-prefix", "BITS", 1, 1},
    {"max-failures", "N SECONDS", 2, 2},
    {"idle-timeout", "SECONDS", 1, 1},
    {"partial-timeout", "SECONDS", 1, 1},
    {"first-record-timeout", "SECONDS", 1, 1},
    {"update-timeout", "SECONDS", 1, 1},
    {"http-listen", "ADDRESS [PORT]", 1, 2},
    {"tls-certificate", "PATH", 1, 1},
    {"tls-key", "PATH", 1, 1},
    {"http-cleartext", "yes", 1, 1},
    {"http-max-connections", "N", 1, 1},
    {"http-request-limit", "BYTES", 1, 1},
    {"http-timeout", "SECONDS", 1, 1},
    {"domain", "NAME", 1, 1},
    {"zone", "ZONE", 1, 1},
    {"primary", "ADDRESS [PORT]", 1, 2},
    {"key", "PATH", 1, 1},
}};

// The settings so far and where the parser stands, for its messages and for the checks
// that look back at earlier lines.
struct Parser {
  // A working copy, moved to the caller only when the whole file is good.
  Settings settings;
  std::size_t line = 0;
  // The caller's error, which Fail writes through; it must be set before the first line is read.
  LineError* error = nullptr;
  // The line each service-wide option was given on, 0 for not yet.
  std::array<std::size_t, kKeywordCount> option_lines{};
  // Whether listen still holds the defaults, which the first listen line has to clear.
  bool listen_given = false;
  // The open domain's own lines, 0 for not given.
  std::size_t zone_line = 0;
  std::size_t primary_line = 0;
  std::size_t key_line = 0;
};

// Refuses the file at the parser's line.
bool Fail(const Parser& p, std::string what) {
  // The line reported is wherever p.line stands, so a check that looks back at an earlier line
  // moves it there first. The result is always false, so that callers can return the call itself.
  p.error->line = p.line;
  p.error->what = std::move(what);
  return false;
}

// On failure value keeps what it had and the error is already filled in, so the caller just
// returns false.
bool ReadNumber(const Parser& p, std::string_view keyword, std::string_view text,
                std::uint32_t least, std::uint32_t most, std::uint32_t& value) {
  const auto number = ParseNumber(text, least, most);
  if (!number) {
    return Fail(p, std::string(keyword) + " takes a number from " + std::to_string(least) + " to " +
                       std::to_string(most) + ", not " + Quoted(text));
  }
  value = *number;
  return true;
}

bool ReadEndpoint(const Parser& p, std::string_view keyword, const Words& words,
                  std::uint16_t default_port, Endpoint& endpoint) {
  const auto address = ParseIpAddress(words.word[1]);
  if (!address) {
    return Fail(
        p, std::string(keyword) + ": " + Quoted(words.word[1]) + " is not an IPv4 or IPv6 address");
  }
  // Held in 32 bits for ReadNumber; the range 1 to 65535 makes the later cast to 16 bits lossless.
  // The endpoint is written only when both address and port are good.
  std::uint32_t port = default_port;
  if (words.count == 3 && !ReadNumber(p, keyword, words.word[2], 1, 65535, port)) {
    return false;
  }
  endpoint.address = *address;
  endpoint.port = static_cast<std::uint16_t>(port);
  return true;
}

bool ReadPath(const Parser& p, std::string_view keyword, std::string_view text, std::string& path) {
  // front() needs a word that isn't empty: SplitWords stores no empty ones, and ReadLine has
  // checked that the value is there. Whether the file exists is not looked at here.
  if (text.front() != '/') {
    return Fail(p, std::string(keyword) + " takes an absolute path, not " + Quoted(text));
  }
  path = text;
  return true;
}

// The open domain, once its block has ended: its primary and key given, and its name
// under its zone.
bool CloseDomain(Parser& p) {
  // The first domain line also comes through here, when there is no block to close yet.
  if (p.settings.domains.empty()) {
    return true;
  }
  DomainSettings& domain = p.settings.domains.back();
  // Filled in before the test below, so a block without a zone line is compared with its own name.
  if (domain.zone.empty()) {
    domain.zone = domain.name;
  }
  if (!IsAtOrUnder(domain.name, domain.zone)) {
    // The fault is in the zone line, which may be well above the line the parser has reached.
    p.line = p.zone_line;
    return Fail(p, "domain " + domain.name + " is not in zone " + domain.zone);
  }
  // A line that is missing has no number of its own, so the message points at the domain line
  // instead.
  p.line = domain.line;
  if (p.primary_line == 0) {
    return Fail(p, "domain " + domain.name + " has no primary line");
  }
  if (p.key_line == 0) {
    return Fail(p, "domain " + domain.name + " has no key line");
  }
  // Cleared for the next block; otherwise its first primary line would be refused as given twice.
  p.zone_line = p.primary_line = p.key_line = 0;
  return true;
}

bool ReadDomainLine(Parser& p, std::string_view name) {
  if (!IsHostName(name)) {
    return Fail(p,
                Quoted(name) +
                    " is not a host name (labels of letters, digits and hyphens, joined by dots)");
  }
  // Length and repeats are judged on the canonical name, the form that is stored, so two spellings
  // that differ only in case count as the same domain.
  std::string canonical = CanonicalName(name);
  if (canonical.size() > kDomainLimit) {
    return Fail(p, "domain " + canonical + " is longer than the " + std::to_string(kDomainLimit) +
                       " bytes the record's domain field holds");
  }
  const auto& domains = p.settings.domains;
  const auto other = std::find_if(domains.begin(), domains.end(),
                                  [&](const DomainSettings& d) { return d.name == canonical; });
  if (other != domains.end()) {
    return Fail(p, "domain " + canonical + " is given twice (first on line " +
                       std::to_string(other->line) + ")");
  }
  const std::size_t line = p.line;
  if (!CloseDomain(p)) {
    return false;
  }
  p.line = line;
  DomainSettings domain;
  domain.name = std::move(canonical);
  domain.line = line;
  // Added only after the block before it is closed, because CloseDomain works on the last domain
  // in the list.
  p.settings.domains.push_back(std::move(domain));
  return true;
}

// The lines that belong to a domain's block.
bool ReadDomainOption(Parser& p, Keyword form, const Words& words) {
  const std::string_view keyword = words.word[0];
  if (p.settings.domains.empty()) {
    return Fail(p, std::string(keyword) + " belongs below a domain line");
  }
  DomainSettings& domain = p.settings.domains.back();
  // The line counter of whichever option this is; what is neither zone nor primary is taken as
  // key. Being a reference, it serves both to test for a repeat and to record this line.
  std::size_t& given = form == kZone ? p.zone_line : form == kPrimary ? p.primary_line : p.key_line;
  if (given != 0) {
    return Fail(p, std::string(keyword) + " is given twice for domain " + domain.name +
                       " (first on line " + std::to_string(given) + ")");
  }
  given = p.line;
  if (form == kZone) {
    if (!IsHostName(words.word[1])) {
      return Fail(p, "zone: " + Quoted(words.word[1]) + " is not a host name");
    }
    domain.zone = CanonicalName(words.word[1]);
    return true;
  }
  if (form == kPrimary) {
    return ReadEndpoint(p, keyword, words, kDefaultPrimaryPort, domain.primary);
  }
  return ReadPath(p, keyword, words.word[1], domain.key_path);
}

// HTTP requests are small: a path, two short query values and a few headers. MHD takes
// its buffers for a request out of this much memory and answers a request that does not
// fit with 414 or 431.
constexpr std::uint32_t kLeastRequestLimit = 1024;
constexpr std::uint32_t kMostRequestLimit = 1024 * 1024;

bool ReadHttpOption(Parser& p, Keyword form, const Words& words) {
  const std::string_view keyword = words.word[0];
  const std::string_view value = words.word[1];
  HttpSettings& http = p.settings.http;
  switch (form) {
    case kHttpListen: {
      Endpoint endpoint;
      if (!ReadEndpoint(p, keyword, words, kDefaultHttpsPort, endpoint)) {
        return false;
      }
      if (std::find(http.listen.begin(), http.listen.end(), endpoint) != http.listen.end()) {
        return Fail(p, "http-listen: " + std::string(FormatIpAddress(endpoint.address).view()) +
                           " port " + std::to_string(endpoint.port) + " is given twice");
      }
      http.enabled = true;
      http.listen.push_back(endpoint);
      return true;
    }
    case kTlsCertificate:
      return ReadPath(p, keyword, value, http.certificate_path);
    case kTlsKey:
      return ReadPath(p, keyword, value, http.key_path);
    case kHttpCleartext:
      if (value != "yes") {
        return Fail(p, "http-cleartext takes yes, not " + Quoted(value));
      }
      http.cleartext = true;
      return true;
    case kHttpMaxConnections:
      return ReadNumber(p, keyword, value, 1, kMostCount, http.max_connections);
    case kHttpRequestLimit:
      return ReadNumber(p, keyword, value, kLeastRequestLimit, kMostRequestLimit,
                        http.request_limit);
    default:  // kHttpTimeout
      return ReadNumber(p, keyword, value, 1, kMostSeconds, http.timeout);
  }
}

bool ReadServiceOption(Parser& p, Keyword form, const Words& words) {
  const std::string_view keyword = words.word[0];
  Settings& s = p.settings;
  if (!s.domains.empty()) {
    return Fail(p, std::string(keyword) + " belongs above the first domain line (line " +
                       std::to_string(s.domains.front().line) + ")");
  }
  if (form == kListen) {
    Endpoint endpoint;
    if (!ReadEndpoint(p, keyword, words, kDefaultListenPort, endpoint)) {
      return false;
    }
    if (!p.listen_given) {
      s.listen.clear();
      p.listen_given = true;
    }
    if (std::find(s.listen.begin(), s.listen.end(), endpoint) != s.listen.end()) {
      return Fail(p, "listen: " + std::string(FormatIpAddress(endpoint.address).view()) + " port " +
                         std::to_string(endpoint.port) + " is given twice");
    }
    s.listen.push_back(endpoint);
    return true;
  }
  if (form == kProxyFrom) {
    const auto address = ParseIpAddress(words.word[1]);
    if (!address) {
      return Fail(p, "proxy-from: " + Quoted(words.word[1]) + " is not an IPv4 or IPv6 address");
    }
    if (std::find(s.proxy_from.begin(), s.proxy_from.end(), *address) != s.proxy_from.end()) {
      return Fail(p, "proxy-from: " + std::string(words.word[1]) + " is given twice");
    }
    s.proxy_from.push_back(*address);
    return true;
  }
  // http-listen, repeatable, keeps its first line for the messages about the listener.
  if (p.option_lines[form] != 0 && form != kHttpListen) {
    return Fail(p, std::string(keyword) + " is given twice (first on line " +
                       std::to_string(p.option_lines[form]) + ")");
  }
  if (p.option_lines[form] == 0) {
    p.option_lines[form] = p.line;
  }
  const std::string_view value = words.word[1];
  switch (form) {
    case kReusePort:
      if (value != "yes" && value != "no") {
        return Fail(p, "reuse-port takes yes or no, not " + Quoted(value));
      }
      s.reuse_port = value == "yes";
      return true;
    case kUsers:
      return ReadPath(p, keyword, value, s.users_path);
    case kTtl:
      return ReadNumber(p, keyword, value, 0, kMostSeconds, s.ttl);
    case kMaxConnections:
      return ReadNumber(p, keyword, value, 0, kMostCount, s.max_connections);
    case kMaxPerSource:
      return ReadNumber(p, keyword, value, 1, kMostCount, s.max_per_source);
    case kIpv6SourcePrefix:
      // Shorter than a /32, one prefix would be a whole provider's clients.
      return ReadNumber(p, keyword, value, 32, 128, s.ipv6_source_prefix);
    case kMaxFailures:
      return ReadNumber(p, keyword, value, 1, kMostCount, s.max_failures) &&
             ReadNumber(p, keyword, words.word[2], 1, kMostSeconds, s.failure_window);
    case kIdleTimeout:
      return ReadNumber(p, keyword, value, kResendInterval + 1, kMostSeconds, s.idle_timeout);
    case kPartialTimeout:
      return ReadNumber(p, keyword, value, 1, kMostSeconds, s.partial_timeout);
    case kFirstRecordTimeout:
      return ReadNumber(p, keyword, value, 1, kMostSeconds, s.first_record_timeout);
    case kUpdateTimeout:
      return ReadNumber(p, keyword, value, 1, kMostSeconds, s.update_timeout);
    default:
      return ReadHttpOption(p, form, words);
  }
}

// The HTTP listener's lines, once the file is read: a listener that would carry passwords
// in clear text must say so, and TLS files without a listener are a mistake worth naming.
bool CheckHttp(Parser& p) {
  const HttpSettings& http = p.settings.http;
  const auto& lines = p.option_lines;
  const bool tls = lines[kTlsCertificate] != 0 || lines[kTlsKey] != 0;
  if (!http.enabled) {
    const std::size_t line =
        std::max({lines[kTlsCertificate], lines[kTlsKey], lines[kHttpCleartext],
                  lines[kHttpMaxConnections], lines[kHttpRequestLimit], lines[kHttpTimeout]});
    if (line != 0) {
      p.line = line;
      return Fail(p, "an HTTP option without an http-listen line");
    }
    return true;
  }
  p.line = lines[kHttpListen];
  if (http.cleartext && tls) {
    return Fail(p, "http-listen: http-cleartext yes and a TLS certificate or key (line " +
                       std::to_string(std::max(lines[kTlsCertificate], lines[kTlsKey])) +
                       "): plain HTTP or TLS, not both");
  }
  const auto open = std::find_if(http.listen.begin(), http.listen.end(),
                                 [](const Endpoint& e) { return !IsLoopback(e.address); });
  if (http.cleartext && open != http.listen.end()) {
    p.line = lines[kHttpCleartext];
    return Fail(p, "http-cleartext yes on " + std::string(FormatIpAddress(open->address).view()) +
                       ", which is not a loopback address, would take passwords in clear text "
                       "from the network: listen on 127.0.0.1 or ::1 behind a proxy on this "
                       "machine that does TLS, or give tls-certificate and tls-key");
  }
  if (!http.cleartext && (lines[kTlsCertificate] == 0 || lines[kTlsKey] == 0)) {
    return Fail(p,
                "http-listen needs a tls-certificate and a tls-key line, or "
                "\"http-cleartext yes\" for plain HTTP, which carries passwords in clear text");
  }
  return true;
}

bool ReadLine(Parser& p, std::string_view text) {
  // Comes before the split, so that no message quotes words from a line whose bytes were refused.
  if (std::string problem = LineBytesProblem(text, true); !problem.empty()) {
    return Fail(p, std::move(problem));
  }
  Words words;
  // The result is kept for later, so that an unknown keyword is reported as such even on a line
  // with too many words, and a known one with the values it takes.
  const bool fits = SplitWords(text, words);
  // A blank line or one with only a comment. A line with too many words never ends up here, as it
  // leaves three in place.
  if (words.count == 0) {
    return true;
  }
  const std::string_view keyword = words.word[0];
  const auto form = std::find_if(kForms.begin(), kForms.end(),
                                 [&](const OptionForm& f) { return f.keyword == keyword; });
  if (form == kForms.end()) {
    return Fail(p, "unknown keyword " + Quoted(keyword));
  }
  const auto index = static_cast<Keyword>(form - kForms.begin());
  const OptionForm& shape = kForms[index];
  const std::size_t values = words.count - 1;
  if (!fits || values < shape.least || values > shape.most) {
    return Fail(p, std::string(keyword) + " takes " + std::string(shape.values));
  }
  if (index == kDomain) {
    return ReadDomainLine(p, words.word[1]);
  }
  // The keywords after kDomain are the lines of a domain's block.
  if (index > kDomain) {
    return ReadDomainOption(p, index, words);
  }
  return ReadServiceOption(p, index, words);
}

}  // namespace

// Only the listeners are set here; the other defaults are the member initializers of Settings.
// Each family has its own entry for its wildcard address.
Settings DefaultSettings() {
  Settings settings;
  settings.listen = {Endpoint{IpAddress{IpFamily::kV4, {}}, kDefaultListenPort},
                     Endpoint{IpAddress{IpFamily::kV6, {}}, kDefaultListenPort}};
  return settings;
}

bool ParseSettings(std::string_view text, Settings& settings, LineError& error) {
  Parser p;
  p.settings = DefaultSettings();
  p.error = &error;
  std::size_t offset = 0;
  FileLine line;
  while (NextLine(text, offset, line)) {
    p.line = line.number;
    if (!ReadLine(p, line.text)) {
      return false;
    }
  }
  // The last block has no domain line after it to close it, so it is closed here. In a file
  // without domains this passes, and the test below refuses the file, with the HTTP faults
  // reported first.
  if (!CloseDomain(p) || !CheckHttp(p)) {
    return false;
  }
  if (p.settings.domains.empty()) {
    // No single line is at fault, so the error carries 0, which is not the number of a line.
    p.line = 0;
    return Fail(p, "no domain line: the service would have no name to update");
  }
  settings = std::move(p.settings);
  return true;
}

// The result points into settings.domains, so it must not be used after that list changes or the
// settings are replaced.
const DomainSettings* FindDomain(const Settings& settings, std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    // Shortens only the local view. A second trailing dot would remain and match nothing, as the
    // stored names have none.
    name.remove_suffix(1);
  }
  for (const DomainSettings& domain : settings.domains) {
    if (EqualsIgnoringCase(domain.name, name)) {
      return &domain;
    }
  }
  return nullptr;
}

}  // namespace zonewardend
