#pragma once

// The name-server side of an update: one RFC 2136 message that replaces the A record set
// of a name, signed with the zone's TSIG key, and the reading of the server's answer to it.
// No sockets here: the event loop sends the bytes over its own UDP socket, hands back what
// comes in, and ends the wait when its timer does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zonewardend/tsig_key.h"

namespace zonewardend {

// The largest message this builds: the zone, a deleted and an added record for names of
// at most 255 bytes, and a TSIG with a 64-byte MAC fit in under 1200 bytes; 1232 is the
// UDP payload every resolver path carries unfragmented.
inline constexpr std::size_t kUpdateMessageLimit = 1232;
inline constexpr std::uint16_t kTsigFudgeSeconds = 300;
inline constexpr std::size_t kMacLimit = 64;

// What the update is to do: the name's A records (or AAAA records) become this one
// address.
struct AddressChange {
  std::string_view zone;     // "dyn.example.net", with or without its final dot
  std::string_view name;     // "bob.dyn.example.net", inside the zone
  std::string_view address;  // dotted-decimal IPv4; an IPv6 literal when aaaa
  std::uint32_t ttl = 0;
  bool aaaa = false;  // the AAAA set rather than the A set
};

// The message as it goes on the wire, and what its answer is checked against.
struct UpdateRequest {
  std::array<std::uint8_t, kUpdateMessageLimit> wire{};
  std::size_t length = 0;
  std::uint16_t id = 0;
  std::array<std::uint8_t, kMacLimit> mac{};  // the request's TSIG MAC
  std::size_t mac_length = 0;
  TsigKey key;  // a copy, so the request outlives a reload of the keys
};

// Why a change could not be made into a message. Holds names, never the secret.
struct BuildError {
  std::array<char, 160> text{};
};

// Builds the update for change with message id id, signed with key (fudge 300 s). ldns
// stamps the signature with the system clock (gettimeofday) and has no way to be given
// another time, so the signing time is the machine's own. False, with error filled in,
// when the zone, the name or the address does not parse, the name is outside the zone,
// or signing fails.
[[nodiscard]] bool BuildAddressUpdate(const AddressChange& change, const TsigKey& key,
                                      std::uint16_t id, UpdateRequest& request, BuildError& error);

// Builds the plain query (no signature, no recursion wanted) for the A set of name, or its
// AAAA set when aaaa, with message id id. False, with error filled in, when the name does
// not parse.
[[nodiscard]] bool BuildAddressQuery(std::string_view name, bool aaaa, std::uint16_t id,
                                     UpdateRequest& request, BuildError& error);

enum class AnswerKind {
  kAccepted,  // NOERROR, signed with the key over the request's MAC
  kRefused,   // an error rcode from the server, signed or not
  kNotOurs,   // not an answer to this request: the loop goes on waiting
  kNoAnswer,  // never given by ReadAnswer: the loop sets it when its wait ends
};

enum class AnswerSignature { kNone, kValid, kInvalid };

// Why bytes are not an answer to this request.
enum class NotOursReason {
  kNone,
  kMalformed,  // too short, or not a DNS message ldns can read
  kWrongId,
  kNotResponse,  // QR clear
  kWrongOpcode,
  kUnsigned,      // NOERROR with no TSIG
  kBadSignature,  // NOERROR whose TSIG does not verify, or is of another key
};

struct Answer {
  AnswerKind kind = AnswerKind::kNotOurs;
  NotOursReason not_ours = NotOursReason::kNone;
  std::uint16_t rcode = 0;       // the header's rcode, for kAccepted and kRefused
  std::uint16_t tsig_error = 0;  // the TSIG's error field (BADSIG 16, BADKEY 17, ...), 0 if none
  AnswerSignature signature = AnswerSignature::kNone;
};

// Reads bytes as the answer to request. Accepted: the same id, QR set, opcode UPDATE,
// NOERROR, a TSIG of the request's key and algorithm that verifies over the request's MAC,
// and TSIG error 0. Refused: the same id, QR, opcode, and an error rcode (or a TSIG error),
// whether signed, unsigned (as servers send BADKEY and BADSIG) or wrongly signed. Anything
// else is kNotOurs with its reason.
Answer ReadAnswer(std::span<const std::uint8_t> bytes, const UpdateRequest& request);

// Reads bytes as the answer to the query request. Accepted: the same id, QR and AA set,
// opcode QUERY, the request's question, and NOERROR or NXDOMAIN; holds is then whether
// the set is address alone (4 bytes for A, 16 for AAAA). Refused: another rcode. Anything
// else is kNotOurs. The answer is unsigned, as the query was: the id, the primary's own
// address and port, and the question are what tie it to the query.
Answer ReadQueryAnswer(std::span<const std::uint8_t> bytes, const UpdateRequest& request,
                       std::span<const std::uint8_t> address, bool& holds);

// A short text for the service's log line: "accepted", "refused: NOTAUTH, TSIG BADSIG,
// unsigned", "not an answer: wrong id", "no answer". Written NUL-terminated into text,
// cut to fit; gives the length written.
std::size_t DescribeAnswer(const Answer& answer, std::span<char> text);

}  // namespace zonewardend
