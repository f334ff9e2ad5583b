#include "zonewardend/dns_update.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zonewardend {

namespace {

constexpr std::size_t kHeaderLength = 12;
constexpr std::size_t kNameTextLimit = 255;
constexpr std::uint8_t kOpcodeUpdate = 5;
// TSIG rdata fields counted from 0: algorithm, time signed, fudge, MAC, original id, error, other
// data.
constexpr std::size_t kTsigErrorField = 5;
constexpr std::size_t kTsigMacField = 3;
constexpr std::size_t kTsigFieldCount = 7;

// Why the update could not be built, as snprintf writes it.
template <typename... Args>
void SetError(BuildError& error, const char* format, Args... args) {
  // A message without arguments goes through "%s", so a percent sign in it stays text. In both
  // branches a message too long for the room is cut and still ends in a NUL.
  if constexpr (sizeof...(Args) == 0) {
    static_cast<void>(std::snprintf(error.text.data(), error.text.size(), "%s", format));
  } else {
    static_cast<void>(std::snprintf(error.text.data(), error.text.size(), format, args...));
  }
}

// ldns reads names from C strings; a text that does not fit, or holds a NUL, is no name.
ldns_rdf* NameFromText(std::string_view text) {
  // Zeroed and one byte longer than the longest text let through, so the copy ends in a NUL.
  std::array<char, kNameTextLimit + 1> copy{};
  if (text.empty() || text.size() > kNameTextLimit || text.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  std::copy(text.begin(), text.end(), copy.begin());
  return ldns_dname_new_frm_str(copy.data());
}

// inet_pton takes only the four-part decimal form, so "1.2.3" and "01.2.3.4" are refused
// instead of read as the resolver library would.
ldns_rdf* AddressFromText(std::string_view text, bool aaaa) {
  std::array<char, INET6_ADDRSTRLEN> copy{};
  if (text.size() >= copy.size() || text.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  std::copy(text.begin(), text.end(), copy.begin());
  // Large enough for either family; an IPv4 address fills the first 4 bytes, and only those go
  // into the A rdata. ldns copies them, so the result outlives this array.
  std::array<std::uint8_t, 16> octets{};
  if (inet_pton(aaaa ? AF_INET6 : AF_INET, copy.data(), octets.data()) != 1) {
    return nullptr;
  }
  return aaaa ? ldns_rdf_new_frm_data(LDNS_RDF_TYPE_AAAA, 16, octets.data())
              : ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, 4, octets.data());
}

// ldns_dname_is_subdomain is false for equal names, so the zone's own name needs the separate
// comparison.
bool IsInZone(const ldns_rdf* name, const ldns_rdf* zone) {
  return ldns_dname_compare(name, zone) == 0 || ldns_dname_is_subdomain(name, zone);
}

// "Delete an RRset" of RFC 2136 2.5.2: class ANY, TTL 0, no rdata.
ldns_rr* DeleteRecords(const ldns_rdf* name, ldns_rr_type type) {
  ldns_rr* rr = ldns_rr_new();
  if (rr == nullptr) {
    return nullptr;
  }
  // The record frees its owner name with itself, so it gets a clone and name stays with the
  // caller.
  ldns_rr_set_owner(rr, ldns_rdf_clone(name));
  ldns_rr_set_type(rr, type);
  ldns_rr_set_class(rr, LDNS_RR_CLASS_ANY);
  ldns_rr_set_ttl(rr, 0);
  return rr;
}

// Takes over address in every case: it is freed here when no record can be made, and belongs to
// the record otherwise. The name is only cloned.
ldns_rr* AddRecord(const ldns_rdf* name, ldns_rdf* address, std::uint32_t ttl, ldns_rr_type type) {
  ldns_rr* rr = ldns_rr_new();
  if (rr == nullptr) {
    ldns_rdf_deep_free(address);
    return nullptr;
  }
  ldns_rr_set_owner(rr, ldns_rdf_clone(name));
  ldns_rr_set_type(rr, type);
  ldns_rr_set_class(rr, LDNS_RR_CLASS_IN);
  ldns_rr_set_ttl(rr, ttl);
  ldns_rr_push_rdf(rr, address);
  return rr;
}

// The update's sections, unsigned: the zone, class IN; no prerequisites; the name's A
// (or AAAA) records deleted, then the one added. ldns makes an update from a query, whose RD bit
// RFC 2136 leaves as zero.
ldns_pkt* UnsignedUpdate(ldns_rdf* zone, const ldns_rdf* name, ldns_rdf* address, std::uint32_t ttl,
                         std::uint16_t id, bool aaaa) {
  const ldns_rr_type type = aaaa ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A;
  // ldns refuses a null update list, so it gets an empty one. The packet keeps a clone, which is
  // why this list is freed right away.
  ldns_rr_list* none = ldns_rr_list_new();
  ldns_pkt* pkt = ldns_update_pkt_new(zone, LDNS_RR_CLASS_IN, nullptr, none, nullptr);
  ldns_rr_list_free(none);
  ldns_rr* deletion = DeleteRecords(name, type);
  ldns_rr* addition = AddRecord(name, address, ttl, type);
  // All three are made before any is checked, and the ldns free functions accept null, so this one
  // exit releases whichever exist. Freeing the addition frees the address with it.
  if (pkt == nullptr || deletion == nullptr || addition == nullptr) {
    ldns_pkt_free(pkt);
    ldns_rr_free(deletion);
    ldns_rr_free(addition);
    return nullptr;
  }
  ldns_pkt_set_rd(pkt, false);
  ldns_pkt_set_id(pkt, id);
  // RFC 2136 puts its update section where a query has its authority section.
  ldns_pkt_push_rr(pkt, LDNS_SECTION_AUTHORITY, deletion);
  // A name server applies the update records in order, so the addition must follow the deletion;
  // the other way round the new address would be deleted too. Both records now belong to the
  // packet.
  ldns_pkt_push_rr(pkt, LDNS_SECTION_AUTHORITY, addition);
  return pkt;
}

// The MAC's rdata is the MAC with its 16-bit length in front.
bool CopyMac(const ldns_rdf* field, UpdateRequest& request) {
  // An HMAC-SHA256 MAC takes 34 bytes here: 0x00 0x20, which gives 32, and then the 32 bytes
  // themselves. The length has to match the field's size exactly and fit the request's array
  // before anything is copied.
  const std::size_t size = ldns_rdf_size(field);
  if (size < 2) {
    return false;
  }
  const std::uint8_t* data = ldns_rdf_data(field);
  const std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
  if (length != size - 2 || length > request.mac.size()) {
    return false;
  }
  std::copy(data + 2, data + size, request.mac.begin());
  request.mac_length = length;
  return true;
}

// A key from ParseTsigKey has an algorithm ldns signs with and a secret it decodes, so a
// failure here is one of memory; ldns 1.8.3 leaks a few bytes on that path.
bool SignAndWrite(ldns_pkt* pkt, const TsigKey& key, UpdateRequest& request, BuildError& error) {
  const std::string_view algorithm = AlgorithmName(key.algorithm);
  // ldns wants a C string and a string_view need not end in a NUL; the zeroed array supplies one
  // for names of up to 31 bytes.
  std::array<char, 32> algorithm_text{};
  std::copy(algorithm.begin(), algorithm.end(), algorithm_text.begin());
  // Signing has to come after the id, flags and records are set, because the MAC covers them. The
  // last argument would be the MAC of a message being answered; a request has none.
  const ldns_status signed_status = ldns_pkt_tsig_sign(
      pkt, key.name.data(), key.secret.data(), kTsigFudgeSeconds, algorithm_text.data(), nullptr);
  if (signed_status != LDNS_STATUS_OK || ldns_pkt_tsig(pkt) == nullptr) {
    SetError(error, "can't sign with key %.64s (%s): %s", key.name.data(), algorithm_text.data(),
             ldns_get_errorstr_by_id(signed_status));
    return false;
  }
  // The MAC is kept because a name server's signature on its answer also covers the request's MAC;
  // CheckSignature could not verify the answer without it.
  if (!CopyMac(ldns_rr_rdf(ldns_pkt_tsig(pkt), kTsigMacField), request)) {
    SetError(error, "ldns gave a MAC of unexpected length for key %.64s", key.name.data());
    return false;
  }
  std::uint8_t* wire = nullptr;
  std::size_t length = 0;
  const ldns_status wire_status = ldns_pkt2wire(&wire, pkt, &length);
  const bool fits = wire_status == LDNS_STATUS_OK && length <= request.wire.size();
  if (fits) {
    std::copy(wire, wire + length, request.wire.begin());
    request.length = length;
  } else if (wire_status != LDNS_STATUS_OK) {
    SetError(error, "can't write the message: %s", ldns_get_errorstr_by_id(wire_status));
  } else {
    SetError(error, "the message takes %zu bytes, more than %zu", length, request.wire.size());
  }
  // ldns allocates the wire bytes with malloc, so they are freed here whether or not they fitted;
  // free accepts null as well.
  std::free(wire);
  return fits;
}

// Network byte order: 0x12 0x34 reads as 0x1234. The caller makes sure that at + 1 lies inside
// bytes.
std::uint16_t ReadUint16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Starts from a fresh Answer, so an rcode or signature state that ReadParsed had already filled in
// is dropped and only the reason is passed on.
Answer NotOurs(NotOursReason reason) {
  Answer answer;
  answer.kind = AnswerKind::kNotOurs;
  answer.not_ours = reason;
  return answer;
}

// The header's id, QR and opcode, read before anything is parsed: most stray datagrams go
// no further.
NotOursReason CheckHeader(std::span<const std::uint8_t> bytes, const UpdateRequest& request) {
  // This test must stay first: the ones below read up to byte 11.
  if (bytes.size() < kHeaderLength) {
    return NotOursReason::kMalformed;
  }
  if (ReadUint16(bytes, 0) != request.id) {
    return NotOursReason::kWrongId;
  }
  if ((bytes[2] & 0x80) == 0) {
    return NotOursReason::kNotResponse;
  }
  // A response to an update has 0xa8 in byte 2 when its other flags are clear: the top bit is QR,
  // and 0xa8 >> 3 is 21, whose low four bits are 5.
  if (((bytes[2] >> 3) & 0x0f) != kOpcodeUpdate) {
    return NotOursReason::kWrongOpcode;
  }
  // The answer to an update without an OPT record carries at most its TSIG in the
  // additional section. More is not an answer of a name server, and ldns 1.8.3 reads it
  // badly: it keeps the last TSIG of the section and loses the memory of the others, so
  // that a stream of such datagrams would grow the service without end.
  if (ReadUint16(bytes, 10) > 1) {
    return NotOursReason::kMalformed;
  }
  return NotOursReason::kNone;
}

// ldns takes the algorithm from the answer's own TSIG when it verifies, so both the key name and
// the algorithm are first compared with those the request was signed with. They are compared as
// DNS names, without regard to case. A name that can't be made counts as no match.
bool IsOurKey(const ldns_rr* tsig, const TsigKey& key) {
  ldns_rdf* name = ldns_dname_new_frm_str(key.name.data());
  const std::string_view algorithm = AlgorithmName(key.algorithm);
  std::array<char, 32> algorithm_text{};
  std::copy(algorithm.begin(), algorithm.end(), algorithm_text.begin());
  ldns_rdf* algorithm_name = ldns_dname_new_frm_str(algorithm_text.data());
  const bool ours = name != nullptr && algorithm_name != nullptr &&
                    ldns_dname_compare(ldns_rr_owner(tsig), name) == 0 &&
                    ldns_dname_compare(ldns_rr_rdf(tsig, 0), algorithm_name) == 0;
  ldns_rdf_deep_free(name);
  ldns_rdf_deep_free(algorithm_name);
  return ours;
}

// Checks the TSIG of pkt against the request. An error answer's TSIG may carry no MAC at
// all (BADSIG, BADKEY): that is an unsigned answer, not a wrongly signed one.
AnswerSignature CheckSignature(ldns_pkt* pkt, std::span<const std::uint8_t> bytes,
                               const UpdateRequest& request) {
  const ldns_rr* tsig = ldns_pkt_tsig(pkt);
  if (tsig == nullptr) {
    return AnswerSignature::kNone;
  }
  // Two bytes are just the length field, so no MAC follows it.
  if (ldns_rdf_size(ldns_rr_rdf(tsig, kTsigMacField)) <= 2) {
    return AnswerSignature::kNone;
  }
  if (!IsOurKey(tsig, request.key)) {
    return AnswerSignature::kInvalid;
  }
  std::array<std::uint8_t, kMacLimit> mac = request.mac;
  // Puts the 16-bit length that CopyMac took off back in front of the MAC, the form in which ldns
  // expects the request's MAC.
  ldns_rdf* request_mac = ldns_native2rdf_int16_data(request.mac_length, mac.data());
  const bool valid = request_mac != nullptr &&
                     ldns_pkt_tsig_verify(pkt, bytes.data(), bytes.size(), request.key.name.data(),
                                          request.key.secret.data(), request_mac);
  ldns_rdf_deep_free(request_mac);
  return valid ? AnswerSignature::kValid : AnswerSignature::kInvalid;
}

Answer ReadParsed(ldns_pkt* pkt, std::span<const std::uint8_t> bytes,
                  const UpdateRequest& request) {
  Answer answer;
  answer.rcode = static_cast<std::uint16_t>(ldns_pkt_get_rcode(pkt));
  const ldns_rr* tsig = ldns_pkt_tsig(pkt);
  // The field count is checked before CheckSignature runs, which reads the algorithm and MAC
  // fields without asking whether they are there.
  if (tsig != nullptr && ldns_rr_rd_count(tsig) >= kTsigFieldCount) {
    answer.tsig_error = ldns_rdf2native_int16(ldns_rr_rdf(tsig, kTsigErrorField));
  } else if (tsig != nullptr) {
    return NotOurs(NotOursReason::kMalformed);
  }
  answer.signature = CheckSignature(pkt, bytes, request);
  // Either code makes it a refusal, so NOERROR with TSIG error 18 is refused too. The signature
  // isn't required here, as a server that doesn't know the key can't sign its answer; its state
  // travels along for DescribeRefusal to show.
  if (answer.rcode != LDNS_RCODE_NOERROR || answer.tsig_error != 0) {
    answer.kind = AnswerKind::kRefused;
    return answer;
  }
  if (answer.signature == AnswerSignature::kValid) {
    answer.kind = AnswerKind::kAccepted;
    return answer;
  }
  return NotOurs(answer.signature == AnswerSignature::kNone ? NotOursReason::kUnsigned
                                                            : NotOursReason::kBadSignature);
}

// The position in the table is the rcode, so the order must be kept: 5 gives REFUSED, 9 gives
// NOTAUTH, and 11 or more gives null.
const char* RcodeName(std::uint16_t rcode) {
  static constexpr std::array<const char*, 11> kNames{"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",
                                                      "NOTIMP",  "REFUSED", "YXDOMAIN", "YXRRSET",
                                                      "NXRRSET", "NOTAUTH", "NOTZONE"};
  return rcode < kNames.size() ? kNames[rcode] : nullptr;
}

// Null stands for 0, which is no error, as well as for an unlisted number; DescribeRefusal tells
// the two apart.
const char* TsigErrorName(std::uint16_t error) {
  switch (error) {
    case 16:
      return "BADSIG";
    case 17:
      return "BADKEY";
    case 18:
      return "BADTIME";
    case 22:
      return "BADTRUNC";
    default:
      return nullptr;
  }
}

// With no default case, a compiler can warn about a reason added without its text.
const char* NotOursText(NotOursReason reason) {
  switch (reason) {
    case NotOursReason::kMalformed:
      return "malformed";
    case NotOursReason::kWrongId:
      return "wrong id";
    case NotOursReason::kNotResponse:
      return "not a response";
    case NotOursReason::kWrongOpcode:
      return "not an update";
    case NotOursReason::kUnsigned:
      return "NOERROR unsigned";
    case NotOursReason::kBadSignature:
      return "NOERROR with a bad signature";
    case NotOursReason::kNone:
      break;
  }
  return "unknown";
}

// snprintf returns the length the whole text would have had. For 40 characters and 16 bytes of
// room it returns 40, but 15 were written before the NUL, so the result is 15. The text must have
// room for at least one byte, or size() - 1 would wrap; DescribeAnswer turns an empty one away.
std::size_t Written(int n, std::span<char> text) {
  if (n < 0) {
    text[0] = '\0';
    return 0;
  }
  return std::min(static_cast<std::size_t>(n), text.size() - 1);
}

// Rcode 9 with TSIG error 17 and no MAC reads "refused: NOTAUTH, TSIG BADKEY, unsigned"; an rcode
// of 11 reads "RCODE11". The tsig array starts zeroed, so without a TSIG error it adds nothing.
std::size_t DescribeRefusal(const Answer& answer, std::span<char> text) {
  std::array<char, 16> rcode{};
  std::array<char, 32> tsig{};
  const char* rcode_name = RcodeName(answer.rcode);
  if (rcode_name != nullptr) {
    static_cast<void>(std::snprintf(rcode.data(), rcode.size(), "%s", rcode_name));
  } else {
    static_cast<void>(std::snprintf(rcode.data(), rcode.size(), "RCODE%u", unsigned{answer.rcode}));
  }
  const char* tsig_name = TsigErrorName(answer.tsig_error);
  if (tsig_name != nullptr) {
    static_cast<void>(std::snprintf(tsig.data(), tsig.size(), ", TSIG %s", tsig_name));
  } else if (answer.tsig_error != 0) {
    static_cast<void>(
        std::snprintf(tsig.data(), tsig.size(), ", TSIG error %u", unsigned{answer.tsig_error}));
  }
  const char* signature = answer.signature == AnswerSignature::kValid  ? ""
                          : answer.signature == AnswerSignature::kNone ? ", unsigned"
                                                                       : ", badly signed";
  return Written(std::snprintf(text.data(), text.size(), "refused: %s%s%s", rcode.data(),
                               tsig.data(), signature),
                 text);
}

}  // namespace

// The names and the address are all made before the first check, so the frees at the end serve
// every path; whichever is null is simply passed over. The checks run in a fixed order and the
// first that fails gives the error text.
bool BuildAddressUpdate(const AddressChange& change, const TsigKey& key, std::uint16_t id,
                        UpdateRequest& request, BuildError& error) {
  request = UpdateRequest{};
  error = BuildError{};
  ldns_rdf* zone = NameFromText(change.zone);
  ldns_rdf* name = NameFromText(change.name);
  ldns_rdf* address = AddressFromText(change.address, change.aaaa);
  bool built = false;
  ldns_pkt* pkt = nullptr;
  if (zone == nullptr) {
    SetError(error, "the zone is not a DNS name");
  } else if (name == nullptr) {
    SetError(error, "the name is not a DNS name");
  } else if (address == nullptr) {
    SetError(error, change.aaaa ? "the address is not an IPv6 address"
                                : "the address is not a dotted-decimal IPv4 address");
  } else if (!IsInZone(name, zone)) {
    // Each name cut to 64 bytes, so that both fit the error's room.
    SetError(error, "%.*s is not inside the zone %.*s",
             static_cast<int>(std::min<std::size_t>(change.name.size(), 64)), change.name.data(),
             static_cast<int>(std::min<std::size_t>(change.zone.size(), 64)), change.zone.data());
  } else {
    pkt = UnsignedUpdate(zone, name, address, change.ttl, id, change.aaaa);
    // UnsignedUpdate has taken over the zone and the address, so they are set to null to keep the
    // frees below from freeing them twice. The name was only cloned and is still freed here.
    zone = nullptr;
    address = nullptr;
    if (pkt == nullptr) {
      SetError(error, "ldns can't make the update message");
    } else {
      request.id = id;
      request.key = key;
      built = SignAndWrite(pkt, key, request, error);
    }
  }
  ldns_pkt_free(pkt);
  ldns_rdf_deep_free(zone);
  ldns_rdf_deep_free(name);
  ldns_rdf_deep_free(address);
  // A failed build hands back an empty request, not a half-filled one. The key copy is wiped
  // before the reset, while it is still there to be wiped.
  if (!built) {
    WipeTsigKey(request.key);
    request = UpdateRequest{};
  }
  return built;
}

bool BuildAddressQuery(std::string_view name, bool aaaa, std::uint16_t id, UpdateRequest& request,
                       BuildError& error) {
  request = UpdateRequest{};
  error = BuildError{};
  ldns_rdf* owner = NameFromText(name);
  if (owner == nullptr) {
    SetError(error, "the name is not a DNS name");
    return false;
  }
  // ldns_pkt_query_new takes the name as its own.
  ldns_pkt* pkt =
      ldns_pkt_query_new(owner, aaaa ? LDNS_RR_TYPE_AAAA : LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, 0);
  if (pkt == nullptr) {
    SetError(error, "ldns can't make the query message");
    return false;
  }
  ldns_pkt_set_id(pkt, id);
  std::uint8_t* wire = nullptr;
  std::size_t length = 0;
  const ldns_status status = ldns_pkt2wire(&wire, pkt, &length);
  const bool fits = status == LDNS_STATUS_OK && length <= request.wire.size();
  if (fits) {
    std::copy(wire, wire + length, request.wire.begin());
    request.length = length;
    request.id = id;
  } else {
    SetError(error, "can't write the query");
  }
  std::free(wire);
  ldns_pkt_free(pkt);
  return fits;
}

namespace {

constexpr std::uint8_t kOpcodeQuery = 0;

// The header and question of the answer against the query's: the same id, a response of
// opcode QUERY with AA set, one question, and the query's question byte for byte but for
// the case of the name's letters.
NotOursReason CheckQueryHeader(std::span<const std::uint8_t> bytes, const UpdateRequest& request) {
  if (bytes.size() < request.length) {
    return NotOursReason::kMalformed;
  }
  if (ReadUint16(bytes, 0) != request.id) {
    return NotOursReason::kWrongId;
  }
  if ((bytes[2] & 0x80) == 0) {
    return NotOursReason::kNotResponse;
  }
  if (((bytes[2] >> 3) & 0x0f) != kOpcodeQuery || (bytes[2] & 0x04) == 0 ||
      ReadUint16(bytes, 4) != 1) {
    return NotOursReason::kWrongOpcode;
  }
  for (std::size_t at = kHeaderLength; at < request.length; ++at) {
    if (std::tolower(bytes[at]) != std::tolower(request.wire[at])) {
      return NotOursReason::kMalformed;
    }
  }
  return NotOursReason::kNone;
}

// Whether the answer section's records of the question's name and type are address alone.
bool HoldsOnly(ldns_pkt* pkt, std::span<const std::uint8_t> address) {
  const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(pkt), 0);
  const ldns_rr_list* records = ldns_pkt_answer(pkt);
  std::size_t count = 0;
  bool same = false;
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(records, i);
    if (ldns_rr_get_type(rr) != ldns_rr_get_type(question) ||
        ldns_dname_compare(ldns_rr_owner(rr), ldns_rr_owner(question)) != 0 ||
        ldns_rr_rd_count(rr) != 1) {
      continue;
    }
    ++count;
    const ldns_rdf* data = ldns_rr_rdf(rr, 0);
    same = ldns_rdf_size(data) == address.size() &&
           std::equal(address.begin(), address.end(), ldns_rdf_data(data));
  }
  return count == 1 && same;
}

}  // namespace

Answer ReadQueryAnswer(std::span<const std::uint8_t> bytes, const UpdateRequest& request,
                       std::span<const std::uint8_t> address, bool& holds) {
  holds = false;
  const NotOursReason header = CheckQueryHeader(bytes, request);
  if (header != NotOursReason::kNone) {
    return NotOurs(header);
  }
  ldns_pkt* pkt = nullptr;
  if (ldns_wire2pkt(&pkt, bytes.data(), bytes.size()) != LDNS_STATUS_OK || pkt == nullptr ||
      ldns_rr_list_rr_count(ldns_pkt_question(pkt)) != 1) {
    ldns_pkt_free(pkt);
    return NotOurs(NotOursReason::kMalformed);
  }
  Answer answer;
  answer.rcode = static_cast<std::uint16_t>(ldns_pkt_get_rcode(pkt));
  if (answer.rcode == LDNS_RCODE_NOERROR || answer.rcode == LDNS_RCODE_NXDOMAIN) {
    answer.kind = AnswerKind::kAccepted;
    holds = HoldsOnly(pkt, address);
  } else {
    answer.kind = AnswerKind::kRefused;
  }
  ldns_pkt_free(pkt);
  return answer;
}

Answer ReadAnswer(std::span<const std::uint8_t> bytes, const UpdateRequest& request) {
  const NotOursReason header = CheckHeader(bytes, request);
  if (header != NotOursReason::kNone) {
    return NotOurs(header);
  }
  ldns_pkt* pkt = nullptr;
  if (ldns_wire2pkt(&pkt, bytes.data(), bytes.size()) != LDNS_STATUS_OK || pkt == nullptr) {
    ldns_pkt_free(pkt);
    return NotOurs(NotOursReason::kMalformed);
  }
  // What the answer needs is copied out of the packet as numbers, so the packet can be freed
  // before returning.
  const Answer answer = ReadParsed(pkt, bytes, request);
  ldns_pkt_free(pkt);
  return answer;
}

// Returns the length of the text without its NUL, after any cut to fit the room. ReadAnswer itself
// never gives kNoAnswer; that kind falls out of the switch to the last line.
std::size_t DescribeAnswer(const Answer& answer, std::span<char> text) {
  if (text.empty()) {
    return 0;
  }
  switch (answer.kind) {
    case AnswerKind::kAccepted:
      return Written(std::snprintf(text.data(), text.size(), "accepted"), text);
    case AnswerKind::kRefused:
      return DescribeRefusal(answer, text);
    case AnswerKind::kNotOurs:
      return Written(std::snprintf(text.data(), text.size(), "not an answer: %s",
                                   NotOursText(answer.not_ours)),
                     text);
    case AnswerKind::kNoAnswer:
      break;
  }
  return Written(std::snprintf(text.data(), text.size(), "no answer"), text);
}

}  // namespace zonewardend
