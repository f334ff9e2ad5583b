// An update record's checks: any 120 bytes as the record, then a peer address. Each
// check either refuses or gives a result that keeps its rules, and the reply and log
// lines made from any record are one clean line each.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "service_fuzz_support.h"
#include "zonewardend/dns_name.h"
#include "zonewardend/log_text.h"
#include "zonewardend/record_check.h"

namespace {

using zonewardend::fuzz::Check;

// Parsed once, on the first call, and kept for the life of the process, so the pointers FindDomain
// and ResolveName give into it can be compared with each other. The second domain is spelled with
// capitals here and without them in Carol's list below.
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

// Built once like the settings. Bob and a have no domain list, while Carol is limited to one
// domain, so both kinds of user reach the name checks. They share a hash because no password is
// verified here.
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

// Both arguments deduce Width, so a field can only be compared with a text of the same width.
template <std::size_t Width>
void CheckField(const std::array<char, Width>& field, const zonewardend::FieldText<Width>& text) {
  // This has to come first: it stops the run before field[text.length] below could be read past
  // the array. A field of 20 bytes holds at most 19 characters.
  Check(text.length < Width, "a field's text fills its width");
  Check(std::memchr(text.bytes.data(), '\0', text.length) == nullptr, "a NUL inside a text");
  // With no NUL inside the text and one right after it, the length can only be that of the first
  // NUL: a field starting "bob", NUL, "x" must give 3.
  Check(text.view() == std::string_view(field.data(), text.length) && field[text.length] == '\0',
        "a text that is not the field's up to its NUL");
}

// Holds for 0 to 9 and lower-case a to f: '7' gives 7 and 'b' gives 11.
int HexDigit(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }

// Undoes the log's escaping, so that a logged value can be compared with the bytes it was made
// from.
std::string Unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      Check(i + 3 < text.size(), "an escape cut short");
      Check(text[i + 1] == 'x', "an escape that is not \\xHH");
      // For \x41 this is 4 << 4 | 1, or 65, since the shift binds tighter than the or.
      bytes += static_cast<char>(HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]));
      // An escape is four characters; the loop's own step takes the fourth.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// Single spaces matter beyond looks: the pair count at the end of the run counts spaces.
void CheckOneLine(std::string_view line) {
  Check(!line.empty() && !line.starts_with(' ') && !line.ends_with(' '), "a ragged line");
  Check(line.find("  ") == std::string_view::npos, "two spaces in a row");
  for (const char c : line) {
    // Where char is signed, a byte above 0x7f is negative and fails the lower bound; where it is
    // unsigned, it fails the upper one.
    Check(c >= 0x20 && c <= 0x7e, "a byte outside printable ASCII in a log line");
  }
}

// Tries the codes from 0 up to kNumhost whatever the record was, so a code placed after kNumhost
// is covered only once this bound moves.
void CheckReplies(const std::optional<zonewardend::Ipv4Address>& address) {
  for (int code = 0; code <= static_cast<int>(zonewardend::ReplyCode::kNumhost); ++code) {
    const auto reply_code = static_cast<zonewardend::ReplyCode>(code);
    const zonewardend::ReplyLine reply =
        zonewardend::FormatReply(reply_code, address.value_or(zonewardend::Ipv4Address{}));
    const std::string_view text = reply.view();
    // The first line feed must also be the last character, which rules out a second line.
    Check(text.size() <= reply.text.size() && text.ends_with('\n') &&
              text.find('\n') == text.size() - 1,
          "a reply that is not one line");
    Check(text.starts_with(zonewardend::ReplyCodeText(reply_code)), "a reply without its code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<char, zonewarden::kRecordLength> bytes{};
  // A short input is padded with NULs by the array's initializer: 5 bytes give a record with 115
  // zero bytes after them.
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  const zonewarden::UpdateRecord record = zonewarden::RecordFromBytes(bytes);
  // After the record: a byte whose low bit says IPv4 or IPv6, then the peer's bytes.
  zonewardend::IpAddress peer;
  // An input of 120 bytes or fewer leaves the peer as constructed. With 121 the family is chosen
  // and no address bytes are copied; with 125 there are four.
  if (size > bytes.size()) {
    peer.family =
        (data[bytes.size()] & 1) != 0 ? zonewardend::IpFamily::kV6 : zonewardend::IpFamily::kV4;
    std::memcpy(peer.bytes.data(), data + bytes.size() + 1,
                std::min(size - bytes.size() - 1, peer.bytes.size()));
    if (peer.family == zonewardend::IpFamily::kV4) {
      // An IPv4 peer uses the first four bytes, so input bytes copied after them are cleared.
      std::fill(peer.bytes.begin() + 4, peer.bytes.end(), 0);
    }
  }

  const auto fields = zonewardend::ReadFields(record);
  // Worked out from the raw bytes with the widths written out, so that ReadFields is compared with
  // a separate reckoning. An empty ip or domain is no reason for a badrecord.
  const bool all_terminated = std::memchr(record.username.data(), '\0', 20) != nullptr &&
                              std::memchr(record.password.data(), '\0', 20) != nullptr &&
                              std::memchr(record.ip.data(), '\0', 16) != nullptr &&
                              std::memchr(record.domain.data(), '\0', 64) != nullptr;
  Check(fields.has_value() ==
            (all_terminated && record.username[0] != '\0' && record.password[0] != '\0'),
        "badrecord decided otherwise than by the fields' NULs and the empty texts");

  zonewardend::Outcome outcome;
  outcome.code = zonewardend::ReplyCode::kBadrecord;
  // Read from the record because fields is empty for a badrecord, which gets a log line too.
  outcome.username = zonewarden::TextBeforeNul(record.username);
  outcome.peer = peer;
  outcome.port = 50;
  // Declared out here because name ends with its block, before the log line is made.
  std::string name_text;
  std::optional<zonewardend::Ipv4Address> address;
  if (fields) {
    CheckField(record.username, fields->username);
    CheckField(record.password, fields->password);
    CheckField(record.ip, fields->ip);
    CheckField(record.domain, fields->domain);

    const zonewardend::User* user = zonewardend::FindUser(TheUsers(), fields->username.view());
    if (user != nullptr) {
      const auto name = zonewardend::ResolveName(*fields, *user, TheSettings());
      const zonewardend::DomainSettings* domain =
          zonewardend::FindDomain(TheSettings(), fields->domain.view());
      // The null test comes first, as domain->name may be read only for a domain that was found.
      Check(name.has_value() ==
                (domain != nullptr && zonewardend::UserMayUseDomain(*user, domain->name)),
            "nohost decided otherwise than by the domain and the user's list");
      if (name) {
        Check(name->domain == domain, "the name under another domain");
        Check(zonewardend::IsHostName(name->view()) && zonewardend::fuzz::IsCanonical(name->view()),
              "a name that is not a canonical host name");
        // Carol with other.example must give carol.other.example.
        Check(name->view() ==
                  zonewardend::CanonicalName(fields->username.view()) + "." + domain->name,
              "the name is not USERNAME.DOMAIN");
        name_text = name->view();
      }
    }

    const auto peer_v4 = zonewardend::PeerIpv4(peer);
    address = zonewardend::ResolveAddress(*fields, peer_v4);
    if (address) {
      Check(zonewardend::IsUsableUnicast(*address), "an address no A record should hold");
      if (fields->ip.view() == "AUTO") {
        Check(address == peer_v4, "AUTO is not the peer");
      } else {
        // Strict parsing: one text for each address.
        Check(zonewardend::FormatIpv4(*address).view() == fields->ip.view(),
              "an address taken in a spelling of its own");
      }
    } else if (const auto parsed = zonewardend::ParseIpv4(fields->ip.view())) {
      // A refusal needs a reason only when the text parses as an address; other text may simply be
      // refused.
      Check(!zonewardend::IsUsableUnicast(*parsed), "a usable address refused");
    }
    // The code follows the address alone, so a line can say good with no name in it.
    outcome.code = address ? zonewardend::ReplyCode::kGood : zonewardend::ReplyCode::kBadaddr;
  }
  CheckReplies(address);

  outcome.name = name_text;
  outcome.address = fields ? fields->ip.view() : std::string_view{};
  outcome.detail = zonewarden::TextBeforeNul(record.domain);
  const std::string line = zonewardend::OutcomeLogLine(outcome);
  CheckOneLine(line);
  // Each value reads back as the text it came from, and no text adds a pair.
  const std::size_t user_at = line.find(" user=");
  // The search starts one past user_at to skip the space that opens the pair. The value ends at
  // the next space, which works only while spaces inside values are escaped.
  const std::size_t user_end = line.find(' ', user_at + 1);
  Check(user_at != std::string::npos &&
            Unescape(line.substr(user_at + 6, user_end - user_at - 6)) == outcome.username,
        "the user's value does not read back as the username");
  const std::size_t detail_at = line.find(" detail=");
  // The value is read to the end of the line, so detail must stay the last pair. An empty detail
  // must leave no pair at all.
  Check(outcome.detail.empty() ? detail_at == std::string::npos
                               : Unescape(line.substr(detail_at + 8)) == outcome.detail,
        "the detail's value does not read back as its text");
  const std::size_t pairs = static_cast<std::size_t>(std::count(line.begin(), line.end(), ' '));
  // Three spaces are fixed and each text that isn't empty adds one: 3 with none of them, 6 with
  // name, address and detail. An unescaped space in a value would raise the count.
  Check(pairs == 3U + (outcome.name.empty() ? 0U : 1U) + (outcome.address.empty() ? 0U : 1U) +
                     (outcome.detail.empty() ? 0U : 1U),
        "a text added or took away a pair");
  return 0;
}
