/*
 * Turns the fixed-width fields of a received record into bounded text copies, derives the DNS name
 * and IPv4 address from them, and formats the reply line. The functions share no state: ReadFields
 * must succeed first, because ResolveName and ResolveAddress rely on the lengths it sets. A step
 * that refuses returns an empty optional and no code, so the caller picks the ReplyCode for
 * FormatReply.
 */
#include "zonewardend/record_check.h"

#include <algorithm>

#include "zonewardend/dns_name.h"

namespace zonewardend {

namespace {

// The field's text up to its NUL, or false when the NUL is missing.
template <std::size_t Width>
bool CopyField(const std::array<char, Width>& field, FieldText<Width>& text) {
  // The search stops at the field's width, so a full field without a NUL fails and length is at
  // most Width - 1.
  const auto nul = std::find(field.begin(), field.end(), '\0');
  if (nul == field.end()) {
    return false;
  }
  text.length = static_cast<std::size_t>(nul - field.begin());
  std::copy(field.begin(), nul, text.bytes.begin());
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view ReplyCodeText(ReplyCode code) {
  switch (code) {
    case ReplyCode::kGood:
      return "good";
    case ReplyCode::kNochg:
      return "nochg";
    case ReplyCode::kBadrecord:
      return "badrecord";
    case ReplyCode::kBadauth:
      return "badauth";
    case ReplyCode::kNohost:
      return "nohost";
    case ReplyCode::kBadaddr:
      return "badaddr";
    case ReplyCode::kDnserr:
      return "dnserr";
    case ReplyCode::kAbuse:
      return "abuse";
    case ReplyCode::kNotfqdn:
      return "notfqdn";
    case ReplyCode::kNumhost:
      return "numhost";
  }
  // Reached only by a value outside the enumerators.
  return "dnserr";
}

ReplyLine FormatReply(ReplyCode code, const Ipv4Address& address) {
  // The longest reply is "nochg " with a 15-character address and the line feed, 22 of the 32
  // bytes.
  ReplyLine reply;
  auto out = reply.text.begin();
  const std::string_view code_text = ReplyCodeText(code);
  out = std::copy(code_text.begin(), code_text.end(), out);
  if (code == ReplyCode::kGood || code == ReplyCode::kNochg) {
    const IpText ip = FormatIpv4(address);
    *out++ = ' ';
    out = std::copy(ip.view().begin(), ip.view().end(), out);
  }
  *out++ = '\n';
  reply.length = static_cast<std::size_t>(out - reply.text.begin());
  return reply;
}

std::optional<RecordFields> ReadFields(const zonewarden::UpdateRecord& record) {
  RecordFields fields;
  if (!CopyField(record.username, fields.username) ||
      !CopyField(record.password, fields.password) || !CopyField(record.ip, fields.ip) ||
      !CopyField(record.domain, fields.domain)) {
    return std::nullopt;
  }
  if (fields.username.length == 0 || fields.password.length == 0) {
    return std::nullopt;
  }
  return fields;
}

void ForgetPassword(RecordFields& fields) {
  // Writes through volatile can't be optimized away as dead stores. The whole width is cleared,
  // whatever the length.
  volatile char* bytes = fields.password.bytes.data();
  for (std::size_t i = 0; i < fields.password.bytes.size(); ++i) {
    bytes[i] = 0;
  }
  fields.password.length = 0;
}

std::optional<ResolvedName> ResolveName(const RecordFields& fields, const User& user,
                                        const Settings& settings) {
  const DomainSettings* domain = FindDomain(settings, fields.domain.view());
  // Both cases give the same result, so the client can't tell a forbidden domain from an
  // unconfigured one.
  if (domain == nullptr || !UserMayUseDomain(user, domain->name)) {
    return std::nullopt;
  }
  const std::string_view label = fields.username.view();
  if (!IsHostLabel(label)) {
    return std::nullopt;
  }
  ResolvedName name;
  name.domain = domain;
  // Only the label is lowered here; the domain is copied as settings spell it, not as the client
  // sent it. "Host1" under example.org gives "host1.example.org".
  auto out = std::transform(label.begin(), label.end(), name.text.begin(), Lower);
  *out++ = '.';
  out = std::copy(domain->name.begin(), domain->name.end(), out);
  name.length = static_cast<std::size_t>(out - name.text.begin());
  return name;
}

std::optional<Ipv4Address> ResolveAddress(const RecordFields& fields,
                                          const std::optional<Ipv4Address>& peer) {
  const std::string_view text = fields.ip.view();
  // AUTO without a peer leaves address empty, and the peer's address must pass the same unicast
  // check as a written one.
  const std::optional<Ipv4Address> address = text == "AUTO" ? peer : ParseIpv4(text);
  if (!address || !IsUsableUnicast(*address)) {
    return std::nullopt;
  }
  return address;
}

}  // namespace zonewardend
