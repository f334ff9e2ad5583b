// A dyndns2 request's texts as the service reads them once MHD has parsed the request:
// the Basic username, the hostname list and the myip list, each a line of the input, the
// peer after them. Each hostname either is refused with its code or resolves to the
// user's own USERNAME.DOMAIN; the addresses are ones a record may hold, read back the
// same from their reply text; each name's reply is one line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service_fuzz_support.h"
#include "zonewardend/dns_name.h"
#include "zonewardend/dyndns.h"

namespace {

using zonewardend::fuzz::Check;

// Built on the first call and shared by every later input, so the references handed out stay
// valid. One domain names a zone above itself, the other has no zone line and is spelled in mixed
// case.
const zonewardend::Settings& TheSettings() {
  static const zonewardend::Settings settings = [] {
    zonewardend::Settings s;
    zonewardend::LineError error;
    Check(zonewardend::ParseSettings("domain dyn.example.net\nzone example.net\nprimary ::1\n"
                                     "key /k\ndomain Other.Example\nprimary ::1\nkey /k\n",
                                     s, error),
          "the fixed settings");
    return s;
  }();
  return settings;
}

// bob and a may use both domains, Carol only other.example, so both outcomes of the domain check
// can occur. One hash serves all three, since this target compares no password.
const zonewardend::UsersFile& TheUsers() {
  static const zonewardend::UsersFile users = [] {
    const std::string hash =
        "$y$j9T$AfP8f655PYSd42DdO.LrB0$lB6Mxg5g4kdvO9CKuyYxsH0SV6VvRwlO.pcKrBcB0l/";
    zonewardend::UsersFile u;
    zonewardend::LineError error;
    Check(
        zonewardend::ParseUsersFile(
            "bob:" + hash + "\nCarol:" + hash + ":other.example\n" + "a:" + hash + "\n", u, error),
        "the fixed users");
    return u;
  }();
  return users;
}

// The next line of the input, without its line feed; none past the end.
std::optional<std::string_view> NextLine(std::string_view& input) {
  // An empty line and no line are different: "bob" with a line feed gives "bob" and then none,
  // while a line feed alone gives "" first.
  if (input.empty()) {
    return std::nullopt;
  }
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  // A last line without a line feed uses up the whole input. Its end is npos, and npos + 1 wraps
  // to 0, which would leave the same line to be read again.
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

// Checks the splitting for any username, then each name's outcome for a username that the fixed
// users file knows.
void CheckHostnames(std::string_view username, std::string_view text) {
  zonewardend::HostnameList list;
  if (!zonewardend::SplitHostnames(text, list)) {
    // Twenty names have 19 commas between them, so a refusal is right only from 20 commas on,
    // which is 21 names.
    Check(std::count(text.begin(), text.end(), ',') >= 20, "numhost for 20 names or fewer");
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < list.count; ++i) {
    joined += (i == 0 ? "" : ",");
    joined += list.names[i];
  }
  // Joining the names with commas must give the text back byte for byte, which shows that no name
  // was dropped, trimmed or moved, an empty one between two commas included.
  Check(joined == text, "the names are not the text's");
  const zonewardend::User* user = zonewardend::FindUser(TheUsers(), username);
  if (user == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < list.count; ++i) {
    const std::string_view hostname = list.names[i];
    zonewardend::ResolvedName name;
    // The username goes in as the request spells it, not as the users file does: "BOB" finds the
    // user bob and must still resolve to bob's own name.
    const zonewardend::ReplyCode code =
        zonewardend::CheckHostname(hostname, username, *user, TheSettings(), name);
    Check(code == zonewardend::ReplyCode::kGood || code == zonewardend::ReplyCode::kNotfqdn ||
              code == zonewardend::ReplyCode::kNohost,
          "a hostname's code other than good, notfqdn and nohost");
    if (!zonewardend::IsHostName(hostname)) {
      Check(code == zonewardend::ReplyCode::kNotfqdn, "a text that is no host name got past");
    }
    // The resolved name and its domain pointer are read only after kGood; the other codes end the
    // checks for this hostname here.
    if (code != zonewardend::ReplyCode::kGood) {
      continue;
    }
    Check(zonewardend::IsHostName(name.view()) && zonewardend::fuzz::IsCanonical(name.view()),
          "a name that is not a canonical host name");
    Check(name.view() == zonewardend::CanonicalName(hostname), "the name is not the hostname");
    // The name is checked from both sides. For bob, "BOB.Dyn.Example.Net" must give
    // "bob.dyn.example.net", which is the hostname in canonical form and also "bob", a dot and the
    // configured "dyn.example.net".
    Check(name.view() == zonewardend::CanonicalName(username) + "." + name.domain->name,
          "the name is not USERNAME.DOMAIN");
    Check(zonewardend::UserMayUseDomain(*user, name.domain->name), "a domain the user may not use");
  }
}

// A refused text ends the check. An address that is taken must be usable in a record and survive
// the way out to the reply and back.
void CheckMyip(std::optional<std::string_view> text, const zonewardend::IpAddress& peer) {
  const std::optional<zonewardend::MyIp> address = zonewardend::ReadMyip(text, peer);
  if (!address) {
    return;
  }
  Check(address->v4.has_value() || address->v6.has_value(), "no address at all");
  if (address->v4) {
    Check(zonewardend::IsUsableUnicast(*address->v4), "an address no A record should hold");
  }
  if (address->v6) {
    Check(zonewardend::IsUsableIpv6(*address->v6), "an address no AAAA record should hold");
  }
  const std::string reply_text = zonewardend::MyIpText(*address);
  // Read with the same peer as before, so that a difference can come only from the reply's text.
  const std::optional<zonewardend::MyIp> again = zonewardend::ReadMyip(reply_text, peer);
  Check(again && again->v4 == address->v4 && again->v6 == address->v6,
        "the reply's addresses do not read back as the same");
  for (const auto code : {zonewardend::ReplyCode::kGood, zonewardend::ReplyCode::kNochg,
                          zonewardend::ReplyCode::kNotfqdn}) {
    const std::string line = zonewardend::DyndnsLine(code, *address);
    // find gives the first line feed; when that is also the last byte, there is no other.
    Check(line.ends_with('\n') && line.find('\n') == line.size() - 1,
          "a reply that is not one line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view username = NextLine(input).value_or("");
  const std::string_view hostnames = NextLine(input).value_or("");
  // Kept optional, unlike the two lines before it, so that ReadMyip sees a request without myip
  // apart from one with an empty myip.
  const std::optional<std::string_view> myip = NextLine(input);
  // The rest: a byte whose low bit says IPv4 or IPv6, then the peer's bytes.
  zonewardend::IpAddress peer;
  if (!input.empty()) {
    peer.family = (input[0] & 1) != 0 ? zonewardend::IpFamily::kV6 : zonewardend::IpFamily::kV4;
    // Copies no more than the family's address length and no more than is left: after "1", whose
    // low bit is set, up to 16 bytes, after "0" up to 4. An input of that one byte alone copies
    // nothing.
    std::memcpy(peer.bytes.data(), input.data() + 1,
                std::min<std::size_t>(input.size() - 1,
                                      peer.family == zonewardend::IpFamily::kV4 ? 4 : 16));
  }
  CheckHostnames(username, hostnames);
  CheckMyip(myip, peer);
  return 0;
}
