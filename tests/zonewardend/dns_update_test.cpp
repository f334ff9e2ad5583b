// The update message read back by ldns, and answers made here as a server makes them,
// signed with ldns over the request's MAC or not, read as what they are.

#include "zonewardend/dns_update.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zonewardend/tsig_key.h"

namespace zonewardend {
namespace {

constexpr const char* kSecret = "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3Qh";
constexpr const char* kOtherSecret = "b3RoZXItc2VjcmV0LWtleS1ieXRlcyE=";
// The two bytes differ, so an id written in the wrong byte order would show: the message must
// begin 0xbe, 0xef.
constexpr std::uint16_t kId = 0xbeef;

// The copies write no terminator and check no bounds. The helpers below hand name.data() and
// secret.data() to ldns as C strings, so this relies on a new TsigKey's arrays being zeroed and
// longer than the texts put into them.
TsigKey MakeKey(TsigAlgorithm algorithm = TsigAlgorithm::kHmacSha256,
                std::string_view name = "zonewarden-key", std::string_view secret = kSecret) {
  TsigKey key;
  std::copy(name.begin(), name.end(), key.name.begin());
  std::copy(secret.begin(), secret.end(), key.secret.begin());
  key.algorithm = algorithm;
  return key;
}

const AddressChange kChange{"dyn.example.net", "bob.dyn.example.net", "192.0.2.7", 60};

// EXPECT rather than ASSERT, because a gtest ASSERT can only return from a function that returns
// void. After a failed build the test therefore goes on with whatever the request holds, and the
// builder's reason is in the failure output.
UpdateRequest Build(const TsigKey& key, const AddressChange& change = kChange) {
  UpdateRequest request;
  BuildError error;
  EXPECT_TRUE(BuildAddressUpdate(change, key, kId, request, error)) << error.text.data();
  return request;
}

// An ldns packet that frees itself.
struct Packet {
  ldns_pkt* pkt = nullptr;
  // Leaves pkt null for MakeAnswer to fill.
  Packet() = default;
  explicit Packet(std::span<const std::uint8_t> wire) {
    EXPECT_EQ(ldns_wire2pkt(&pkt, wire.data(), wire.size()), LDNS_STATUS_OK);
  }
  // A copy would share the pointer, and both destructors would free the same packet.
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  // Frees the sections and the TSIG record along with the packet, so records handed to it must not
  // be freed elsewhere. A null pkt is fine here.
  ~Packet() { ldns_pkt_free(pkt); }
};

// ldns allocates the bytes with malloc and leaves them to the caller, so they are copied into a
// vector and freed at once.
std::vector<std::uint8_t> Wire(const ldns_pkt* pkt) {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(ldns_pkt2wire(&data, pkt, &size), LDNS_STATUS_OK);
  std::vector<std::uint8_t> wire(data, data + size);
  free(data);
  return wire;
}

// The string from ldns is the caller's to free. Domain names come out in absolute form, which is
// why the names expected below end in a dot.
std::string Text(const ldns_rdf* rdf) {
  char* text = ldns_rdf2str(rdf);
  std::string copy(text);
  free(text);
  return copy;
}

// Only the first length bytes of the wire array are the message. The span points into the request,
// which has to outlive it.
std::span<const std::uint8_t> RequestWire(const UpdateRequest& request) {
  return {request.wire.data(), request.length};
}

// A server's answer to request: the header and the zone section echoed with QR set and
// rcode, the update section and the TSIG left out.
void MakeAnswer(Packet& answer, const UpdateRequest& request, std::uint8_t rcode) {
  // A failed ASSERT here leaves this helper only; the calling test goes on with an unfinished
  // answer.
  ASSERT_EQ(ldns_wire2pkt(&answer.pkt, request.wire.data(), request.length), LDNS_STATUS_OK);
  // Setting a new TSIG pointer doesn't free the old record, so it is freed first and then cleared.
  // Without the clearing, the packet's destructor would free it a second time.
  ldns_rr_free(ldns_pkt_tsig(answer.pkt));
  ldns_pkt_set_tsig(answer.pkt, nullptr);
  // In an update message ldns's authority section holds the updates. Its setter replaces the list
  // without freeing the old one, hence the deep free; an empty list takes its place.
  ldns_rr_list_deep_free(ldns_pkt_authority(answer.pkt));
  ldns_pkt_set_authority(answer.pkt, ldns_rr_list_new());
  // The header's count is kept apart from the list. Left at 2, the answer would announce two
  // records that it doesn't contain.
  ldns_pkt_set_nscount(answer.pkt, 0);
  ldns_pkt_set_qr(answer.pkt, true);
  ldns_pkt_set_rcode(answer.pkt, rcode);
}

// Signs as the server does, over the request's MAC unless with_request_mac is false.
void Sign(Packet& answer, const UpdateRequest& request, const TsigKey& key,
          bool with_request_mac = true) {
  // A copy, because the ldns call wants a pointer to non-const data and the request is const.
  std::array<std::uint8_t, kMacLimit> mac = request.mac;
  // This rdf holds a two-byte length and then the MAC. An answer's signature covers the request's
  // MAC as well as the answer, which ties it to this one request.
  ldns_rdf* request_mac = ldns_native2rdf_int16_data(request.mac_length, mac.data());
  const std::string algorithm(AlgorithmName(key.algorithm));
  // Signing adds the TSIG record to the packet, so it comes after every other change to the
  // packet: a later change would make the MAC wrong. The 300 is the allowed clock difference in
  // seconds.
  EXPECT_EQ(ldns_pkt_tsig_sign(answer.pkt, key.name.data(), key.secret.data(), 300,
                               algorithm.c_str(), with_request_mac ? request_mac : nullptr),
            LDNS_STATUS_OK);
  // ldns doesn't take ownership of the MAC, so it is freed here whether or not it was passed on.
  ldns_rdf_deep_free(request_mac);
}

// The TSIG that servers put on a BADSIG or BADKEY answer: the error, and no MAC.
void AddMaclessTsig(Packet& answer, const TsigKey& key, std::uint16_t error) {
  // The record is put together by hand because ldns's signing call would compute a MAC. The fields
  // must be pushed in the order of TSIG's data: algorithm, time, allowed difference, MAC, original
  // id, error, other data.
  ldns_rr* tsig = ldns_rr_new();
  ldns_rr_set_owner(tsig, ldns_dname_new_frm_str(key.name.data()));
  ldns_rr_set_type(tsig, LDNS_RR_TYPE_TSIG);
  ldns_rr_set_class(tsig, LDNS_RR_CLASS_ANY);
  ldns_rr_set_ttl(tsig, 0);
  const std::string algorithm(AlgorithmName(key.algorithm));
  // A fixed 48-bit time, high byte first, not the current one.
  std::array<std::uint8_t, 6> time_signed{0, 0, 0x65, 0x53, 0xf1, 0x00};
  ldns_rr_push_rdf(tsig, ldns_dname_new_frm_str(algorithm.c_str()));
  ldns_rr_push_rdf(tsig, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_TSIGTIME, 6, time_signed.data()));
  ldns_rr_push_rdf(tsig, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 300));
  // With no data the field is just its two-byte length of zero, which is how an empty MAC is
  // written. The empty other data at the end is made the same way.
  ldns_rr_push_rdf(tsig, ldns_native2rdf_int16_data(0, nullptr));
  ldns_rr_push_rdf(tsig, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, kId));
  ldns_rr_push_rdf(tsig, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, error));
  ldns_rr_push_rdf(tsig, ldns_native2rdf_int16_data(0, nullptr));
  // The packet owns the record from here on, and Packet's destructor frees it.
  ldns_pkt_set_tsig(answer.pkt, tsig);
}

Answer Read(const std::vector<std::uint8_t>& wire, const UpdateRequest& request) {
  return ReadAnswer(wire, request);
}

// --- The message -------------------------------------------------------------------------

TEST(UpdateMessage, HoldsTheZoneTheDeletionTheAdditionAndTheSignature) {
  const TsigKey key = MakeKey();
  // The builder takes no time as an argument, so the clock is read on both sides of the build and
  // the signing time must lie between the two readings, ends included.
  const std::time_t before = std::time(nullptr);
  const UpdateRequest request = Build(key);
  const std::time_t after = std::time(nullptr);
  // A header is 12 bytes; the checks of single bytes below need at least that much.
  ASSERT_GT(request.length, 12U);
  EXPECT_EQ(request.id, kId);
  // The header as RFC 2136 has it: opcode UPDATE and every flag clear; one zone, no
  // prerequisites, two updates, the TSIG as the one additional record.
  EXPECT_EQ(request.wire[0], 0xbe);
  EXPECT_EQ(request.wire[1], 0xef);
  // The opcode sits in bits 3 to 6 of the third byte, so 5 << 3 is 0x28 with the response bit and
  // the other flags of that byte at 0.
  EXPECT_EQ(request.wire[2], 5 << 3);
  EXPECT_EQ(request.wire[3], 0);
  // Four 16-bit counts, high byte first: 1, 0, 2 and 1.
  const std::array<std::uint8_t, 8> counts{0, 1, 0, 0, 0, 2, 0, 1};
  EXPECT_TRUE(std::equal(counts.begin(), counts.end(), request.wire.begin() + 4));

  Packet parsed(RequestWire(request));
  ASSERT_NE(parsed.pkt, nullptr);
  EXPECT_EQ(ldns_pkt_get_opcode(parsed.pkt), LDNS_PACKET_UPDATE);

  // ldns names the sections as in a query: the zone is in its question section, the prerequisites
  // in its answer section and the updates in its authority section.
  const ldns_rr* zone = ldns_rr_list_rr(ldns_pkt_question(parsed.pkt), 0);
  EXPECT_EQ(Text(ldns_rr_owner(zone)), "dyn.example.net.");
  EXPECT_EQ(ldns_rr_get_type(zone), LDNS_RR_TYPE_SOA);
  EXPECT_EQ(ldns_rr_get_class(zone), LDNS_RR_CLASS_IN);

  ldns_rr_list* updates = ldns_pkt_authority(parsed.pkt);
  ASSERT_EQ(ldns_rr_list_rr_count(updates), 2U);
  // Class ANY with TTL 0 and no data means "delete the whole set of this type". It has to come
  // before the addition: a server applies updates in order, and the other way round the new
  // address would be deleted again.
  const ldns_rr* deletion = ldns_rr_list_rr(updates, 0);
  EXPECT_EQ(Text(ldns_rr_owner(deletion)), "bob.dyn.example.net.");
  EXPECT_EQ(ldns_rr_get_class(deletion), LDNS_RR_CLASS_ANY);
  EXPECT_EQ(ldns_rr_get_type(deletion), LDNS_RR_TYPE_A);
  EXPECT_EQ(ldns_rr_ttl(deletion), 0U);
  EXPECT_EQ(ldns_rr_rd_count(deletion), 0U);
  const ldns_rr* addition = ldns_rr_list_rr(updates, 1);
  EXPECT_EQ(Text(ldns_rr_owner(addition)), "bob.dyn.example.net.");
  EXPECT_EQ(ldns_rr_get_class(addition), LDNS_RR_CLASS_IN);
  EXPECT_EQ(ldns_rr_get_type(addition), LDNS_RR_TYPE_A);
  EXPECT_EQ(ldns_rr_ttl(addition), 60U);
  ASSERT_EQ(ldns_rr_rd_count(addition), 1U);
  EXPECT_EQ(Text(ldns_rr_rdf(addition, 0)), "192.0.2.7");
  EXPECT_EQ(ldns_pkt_ancount(parsed.pkt), 0U);

  const ldns_rr* tsig = ldns_pkt_tsig(parsed.pkt);
  ASSERT_NE(tsig, nullptr);
  EXPECT_EQ(Text(ldns_rr_owner(tsig)), "zonewarden-key.");
  EXPECT_EQ(Text(ldns_rr_rdf(tsig, 0)), "hmac-sha256.");
  // The time is 48 bits; ldns has no reader for it.
  const ldns_rdf* time_field = ldns_rr_rdf(tsig, 1);
  ASSERT_EQ(ldns_rdf_size(time_field), 6U);
  std::uint64_t signed_at = 0;
  // Each round moves the value up one byte and puts the next one in below: the bytes 0x01, 0x02
  // give 0x01 and then 0x0102.
  for (std::size_t i = 0; i < 6; ++i) {
    signed_at = signed_at << 8 | ldns_rdf_data(time_field)[i];
  }
  EXPECT_GE(signed_at, static_cast<std::uint64_t>(before));
  EXPECT_LE(signed_at, static_cast<std::uint64_t>(after));
  // Field 2 is the allowed clock difference, field 4 the original id and field 5 the error, which
  // is 0 in a request.
  EXPECT_EQ(ldns_rdf2native_int16(ldns_rr_rdf(tsig, 2)), 300);
  EXPECT_EQ(ldns_rdf2native_int16(ldns_rr_rdf(tsig, 4)), kId);
  EXPECT_EQ(ldns_rdf2native_int16(ldns_rr_rdf(tsig, 5)), 0);

  // The MAC kept for the answer is the one sent, and it is right for the key.
  const ldns_rdf* mac = ldns_rr_rdf(tsig, 3);
  // The field's size includes its two-byte length, so a 32-byte MAC takes 34 bytes, and the
  // comparison below starts 2 bytes in.
  ASSERT_EQ(ldns_rdf_size(mac), request.mac_length + 2);
  EXPECT_EQ(request.mac_length, 32U);
  EXPECT_TRUE(std::equal(request.mac.begin(), request.mac.begin() + 32, ldns_rdf_data(mac) + 2));
  // ldns computes the MAC afresh from the bytes sent. The last argument is null because a request,
  // unlike an answer, has no earlier MAC to cover. The same call with the other secret has to
  // fail, which shows that the check really depends on the key.
  EXPECT_TRUE(ldns_pkt_tsig_verify(parsed.pkt, request.wire.data(), request.length, key.name.data(),
                                   kSecret, nullptr));
  EXPECT_FALSE(ldns_pkt_tsig_verify(parsed.pkt, request.wire.data(), request.length,
                                    key.name.data(), kOtherSecret, nullptr));
}

TEST(UpdateMessage, TheZoneItselfMayBeTheName) {
  // The zone is written with a final dot and the name without one, yet they must count as the same
  // name. A TTL of 0 must be accepted too.
  const AddressChange apex{"dyn.example.net.", "dyn.example.net", "10.0.0.1", 0};
  const UpdateRequest request = Build(MakeKey(), apex);
  Packet parsed(RequestWire(request));
  EXPECT_EQ(Text(ldns_rr_owner(ldns_rr_list_rr(ldns_pkt_authority(parsed.pkt), 1))),
            "dyn.example.net.");
}

TEST(UpdateMessage, AnAaaaChangeReplacesTheAaaaSetAlone) {
  // The last value, true, asks for an AAAA change; the changes that leave it out are for A
  // records.
  const AddressChange change{"dyn.example.net", "bob.dyn.example.net", "2001:db8::7", 60, true};
  const UpdateRequest request = Build(MakeKey(), change);
  Packet parsed(RequestWire(request));
  ldns_rr_list* updates = ldns_pkt_authority(parsed.pkt);
  ASSERT_EQ(ldns_rr_list_rr_count(updates), 2U);
  const ldns_rr* deletion = ldns_rr_list_rr(updates, 0);
  EXPECT_EQ(ldns_rr_get_class(deletion), LDNS_RR_CLASS_ANY);
  // The deletion names type AAAA, so an A set under the same name is left as it is.
  EXPECT_EQ(ldns_rr_get_type(deletion), LDNS_RR_TYPE_AAAA);
  const ldns_rr* addition = ldns_rr_list_rr(updates, 1);
  EXPECT_EQ(ldns_rr_get_type(addition), LDNS_RR_TYPE_AAAA);
  ASSERT_EQ(ldns_rr_rd_count(addition), 1U);
  EXPECT_EQ(Text(ldns_rr_rdf(addition, 0)), "2001:db8::7");
}

// The member says is a piece of the error text and not the whole of it, so a case pins down which
// input was refused without fixing the full wording.
struct Refused {
  const char* what;
  AddressChange change;
  const char* says;
};

class UnbuildableChange : public testing::TestWithParam<Refused> {};

TEST_P(UnbuildableChange, IsRefusedWithItsReason) {
  UpdateRequest request;
  // Set to something other than 0, so that the 0 expected below must come from the failed build
  // itself.
  request.length = 99;
  BuildError error;
  EXPECT_FALSE(BuildAddressUpdate(GetParam().change, MakeKey(), kId, request, error));
  EXPECT_NE(std::string_view(error.text.data()).find(GetParam().says), std::string_view::npos)
      << error.text.data();
  // A refused request has no bytes to send and holds no secret.
  EXPECT_EQ(request.length, 0U);
  EXPECT_EQ(request.key.secret[0], '\0');
}

// A label may have 63 bytes and this one has 64. The whole name is 4 + 64 + 16 = 84 characters,
// far below DNS's limit of 255 bytes, so the label alone is the reason for the refusal.
const std::string kLongLabelName = "bob." + std::string(64, 'a') + ".dyn.example.net";

// The name "bobdyn.example.net" ends in the zone's text but not at a label boundary, so a plain
// comparison of endings would wrongly let it in. The last address is given with its length of 9, 7
// characters, a NUL and an "x": read as a C string it would stop at the NUL and pass as 1.2.3.4.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UnbuildableChange,
    testing::Values(
        Refused{"a name in another zone",
                {"dyn.example.net", "bob.example.org", "192.0.2.1", 60},
                "not inside the zone"},
        Refused{"a name that only ends in the zone's text",
                {"dyn.example.net", "bobdyn.example.net", "192.0.2.1", 60},
                "not inside the zone"},
        Refused{"the zone's parent",
                {"dyn.example.net", "example.net", "192.0.2.1", 60},
                "not inside the zone"},
        Refused{"an empty zone", {"", "bob.dyn.example.net", "192.0.2.1", 60}, "zone"},
        Refused{
            "a label over 63 bytes", {"dyn.example.net", kLongLabelName, "192.0.2.1", 60}, "name"},
        Refused{
            "three parts", {"dyn.example.net", "bob.dyn.example.net", "192.0.2", 60}, "address"},
        Refused{"an octet over 255",
                {"dyn.example.net", "bob.dyn.example.net", "192.0.2.256", 60},
                "address"},
        Refused{"a leading zero",
                {"dyn.example.net", "bob.dyn.example.net", "192.0.2.07", 60},
                "address"},
        Refused{"IPv6", {"dyn.example.net", "bob.dyn.example.net", "2001:db8::1", 60}, "address"},
        Refused{"IPv4 for an AAAA set",
                {"dyn.example.net", "bob.dyn.example.net", "192.0.2.1", 60, true},
                "not an IPv6 address"},
        Refused{"an address with a NUL inside",
                {"dyn.example.net", "bob.dyn.example.net", std::string_view("1.2.3.4\0x", 9), 60},
                "address"}));

// --- Answers -----------------------------------------------------------------------------

struct AlgorithmCase {
  TsigAlgorithm algorithm;
  // The name as ldns prints it from the request's TSIG, with the final dot.
  const char* dns_name;
  // The full output of the hash in bytes; the MAC isn't shortened.
  std::size_t mac_length;
};

class EachAlgorithm : public testing::TestWithParam<AlgorithmCase> {};

TEST_P(EachAlgorithm, SignsTheRequestAndAcceptsItsSignedAnswer) {
  TsigKey key = MakeKey(GetParam().algorithm);
  const UpdateRequest request = Build(key);
  EXPECT_EQ(request.mac_length, GetParam().mac_length);
  Packet parsed(RequestWire(request));
  EXPECT_EQ(Text(ldns_rr_rdf(ldns_pkt_tsig(parsed.pkt), 0)), GetParam().dns_name);

  // The request keeps its own copy of the key: the answer is checked after the service's
  // copy is gone.
  Packet answer;
  // The order matters: Sign still needs the secret, so the wipe comes after it and before the
  // answer is read. From then on only the copy inside the request can verify the signature.
  MakeAnswer(answer, request, LDNS_RCODE_NOERROR);
  Sign(answer, request, key);
  WipeTsigKey(key);
  const Answer read = Read(Wire(answer.pkt), request);
  EXPECT_EQ(read.kind, AnswerKind::kAccepted);
  EXPECT_EQ(read.signature, AnswerSignature::kValid);
  EXPECT_EQ(read.rcode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, EachAlgorithm,
    testing::Values(AlgorithmCase{TsigAlgorithm::kHmacMd5, "hmac-md5.sig-alg.reg.int.", 16},
                    AlgorithmCase{TsigAlgorithm::kHmacSha1, "hmac-sha1.", 20},
                    AlgorithmCase{TsigAlgorithm::kHmacSha256, "hmac-sha256.", 32},
                    AlgorithmCase{TsigAlgorithm::kHmacSha512, "hmac-sha512.", 64}));

class AnswerTo : public testing::Test {
 protected:
  // Members are initialised in the order they are declared, and request_ is built from key_, so
  // key_ has to stay first. gtest makes a new fixture, and so a new request, for each test.
  TsigKey key_ = MakeKey();
  UpdateRequest request_ = Build(key_);

  std::vector<std::uint8_t> SignedAnswer(std::uint8_t rcode) {
    Packet answer;
    MakeAnswer(answer, request_, rcode);
    Sign(answer, request_, key_);
    return Wire(answer.pkt);
  }
};

TEST_F(AnswerTo, UnsignedOrWronglySignedNoErrorIsNotTheAnswer) {
  struct Case {
    const char* what;
    TsigKey signer;
    bool with_request_mac;
    NotOursReason reason;
  };
  // Each case gets one thing about the signing wrong and leaves the rest right, so the rejection
  // can only come from that one thing.
  const Case cases[] = {
      {"another secret", MakeKey(TsigAlgorithm::kHmacSha256, "zonewarden-key", kOtherSecret), true,
       NotOursReason::kBadSignature},
      {"our key, but not over the request's MAC", key_, false, NotOursReason::kBadSignature},
      {"our secret under another key's name",
       MakeKey(TsigAlgorithm::kHmacSha256, "other-key", kSecret), true,
       NotOursReason::kBadSignature},
      {"our secret with another algorithm", MakeKey(TsigAlgorithm::kHmacSha512), true,
       NotOursReason::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packet answer;
    MakeAnswer(answer, request_, LDNS_RCODE_NOERROR);
    Sign(answer, request_, c.signer, c.with_request_mac);
    const Answer read = Read(Wire(answer.pkt), request_);
    EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
    EXPECT_EQ(read.not_ours, c.reason);
  }

  // With no TSIG at all the reason is kUnsigned, not kBadSignature. Success counts only with a
  // valid signature, while an error rcode is taken as a refusal even without one, as a later test
  // shows.
  Packet unsigned_answer;
  MakeAnswer(unsigned_answer, request_, LDNS_RCODE_NOERROR);
  const Answer read = Read(Wire(unsigned_answer.pkt), request_);
  EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
  EXPECT_EQ(read.not_ours, NotOursReason::kUnsigned);
}

TEST_F(AnswerTo, AChangeAfterSigningBreaksTheSignature) {
  std::vector<std::uint8_t> wire = SignedAnswer(LDNS_RCODE_NOERROR);
  // Shows that the untouched bytes are accepted, so the failure below is due to the changed byte
  // alone.
  ASSERT_EQ(Read(wire, request_).kind, AnswerKind::kAccepted);
  // The zone's first letter, past the header and the label's length.
  ASSERT_EQ(wire[13], 'd');
  // One letter for another keeps every length right: the message still parses, and the reason is
  // the signature and not kMalformed.
  wire[13] = 'e';
  const Answer read = Read(wire, request_);
  EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
  EXPECT_EQ(read.not_ours, NotOursReason::kBadSignature);
}

TEST_F(AnswerTo, ErrorAnswersAreRefusalsSignedOrNot) {
  for (const std::uint8_t rcode : {LDNS_RCODE_REFUSED, LDNS_RCODE_NOTAUTH, LDNS_RCODE_NOTZONE,
                                   LDNS_RCODE_SERVFAIL, LDNS_RCODE_FORMERR}) {
    // The cast makes the trace show a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int{rcode});
    Packet unsigned_answer;
    MakeAnswer(unsigned_answer, request_, rcode);
    Answer read = Read(Wire(unsigned_answer.pkt), request_);
    EXPECT_EQ(read.kind, AnswerKind::kRefused);
    EXPECT_EQ(read.rcode, rcode);
    EXPECT_EQ(read.signature, AnswerSignature::kNone);

    read = Read(SignedAnswer(rcode), request_);
    EXPECT_EQ(read.kind, AnswerKind::kRefused);
    EXPECT_EQ(read.rcode, rcode);
    EXPECT_EQ(read.signature, AnswerSignature::kValid);

    // The same wrong secret turns a NOERROR answer into kNotOurs. Here the answer stays a refusal
    // and the signature is only reported as invalid.
    Packet badly_signed;
    MakeAnswer(badly_signed, request_, rcode);
    Sign(badly_signed, request_,
         MakeKey(TsigAlgorithm::kHmacSha256, "zonewarden-key", kOtherSecret));
    read = Read(Wire(badly_signed.pkt), request_);
    EXPECT_EQ(read.kind, AnswerKind::kRefused);
    EXPECT_EQ(read.signature, AnswerSignature::kInvalid);
  }
}

TEST_F(AnswerTo, TsigErrorsOfUnsignedAnswersAreReported) {
  // 16 is BADSIG and 17 is BADKEY, as the log text names them below. The answers aren't signed
  // after the record is added, hence kNone for the signature.
  for (const std::uint16_t error : {std::uint16_t{16}, std::uint16_t{17}}) {
    SCOPED_TRACE(error);
    Packet answer;
    MakeAnswer(answer, request_, LDNS_RCODE_NOTAUTH);
    AddMaclessTsig(answer, key_, error);
    const Answer read = Read(Wire(answer.pkt), request_);
    EXPECT_EQ(read.kind, AnswerKind::kRefused);
    EXPECT_EQ(read.rcode, LDNS_RCODE_NOTAUTH);
    EXPECT_EQ(read.tsig_error, error);
    EXPECT_EQ(read.signature, AnswerSignature::kNone);
  }
  // A TSIG error under NOERROR is no success.
  Packet answer;
  // The rcode alone would say success here; the error in the TSIG, 18, has to be enough to make it
  // a refusal.
  MakeAnswer(answer, request_, LDNS_RCODE_NOERROR);
  AddMaclessTsig(answer, key_, 18);
  EXPECT_EQ(Read(Wire(answer.pkt), request_).kind, AnswerKind::kRefused);
}

TEST_F(AnswerTo, MessagesForSomethingElseAreNotTheAnswer) {
  struct Case {
    const char* what;
    std::uint16_t id;
    bool response;
    ldns_pkt_opcode opcode;
    NotOursReason reason;
  };
  // Each message is wrong in one header field only, so the reason can't depend on which check
  // comes first. kId ^ 1 flips the lowest bit: 0xbeef becomes 0xbeee.
  const Case cases[] = {
      {"another id", kId ^ 1, true, LDNS_PACKET_UPDATE, NotOursReason::kWrongId},
      {"the request itself, echoed", kId, false, LDNS_PACKET_UPDATE, NotOursReason::kNotResponse},
      {"a query's answer", kId, true, LDNS_PACKET_QUERY, NotOursReason::kWrongOpcode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Signed correctly in all else, and for an error rcode, which would be a refusal if
    // it were the answer.
    Packet answer;
    MakeAnswer(answer, request_, LDNS_RCODE_REFUSED);
    // These are set before signing so that the MAC covers them; set afterwards, they would break
    // the signature as well.
    ldns_pkt_set_id(answer.pkt, c.id);
    ldns_pkt_set_qr(answer.pkt, c.response);
    ldns_pkt_set_opcode(answer.pkt, c.opcode);
    Sign(answer, request_, key_);
    const Answer read = Read(Wire(answer.pkt), request_);
    EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
    EXPECT_EQ(read.not_ours, c.reason);
  }
}

TEST_F(AnswerTo, TruncatedAndGarbledBytesAreNotTheAnswer) {
  const std::vector<std::uint8_t> whole = SignedAnswer(LDNS_RCODE_NOERROR);
  // 0, 1 and 11 bytes are less than a header, 12 is a header whose counts promise more, 20 ends
  // inside the zone's name, and the last length lacks only the final byte of the TSIG.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{11}, std::size_t{12},
                                   std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(length);
    const Answer read = ReadAnswer(std::span(whole.data(), length), request_);
    EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
    EXPECT_EQ(read.not_ours, NotOursReason::kMalformed);
  }
  // Our id and the flags of an update's answer, then counts and names that lead nowhere.
  std::vector<std::uint8_t> garbage(64, 0xff);
  garbage[0] = 0xbe;
  garbage[1] = 0xef;
  // The shift binds tighter than the |, so this is 0x80 | 0x28 = 0xa8: the response bit and opcode
  // 5.
  garbage[2] = 0x80 | 5 << 3;
  garbage[3] = 0;
  const Answer read = Read(garbage, request_);
  EXPECT_EQ(read.kind, AnswerKind::kNotOurs);
  EXPECT_EQ(read.not_ours, NotOursReason::kMalformed);
}

// --- The log line's text -----------------------------------------------------------------

// The query before a nochg, and answers to it made as an authoritative server makes them.
class QueryAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildError error;
    ASSERT_TRUE(BuildAddressQuery("bob.dyn.example.net", false, kId, request_, error))
        << error.text.data();
  }
  // The query echoed with QR and AA set, rcode, and the records given.
  std::vector<std::uint8_t> Answer(std::uint8_t rcode, const std::vector<const char*>& records,
                                   bool authoritative = true) {
    Packet answer(RequestWire(request_));
    ldns_pkt_set_qr(answer.pkt, true);
    ldns_pkt_set_aa(answer.pkt, authoritative);
    ldns_pkt_set_rcode(answer.pkt, rcode);
    for (const char* text : records) {
      ldns_rr* rr = nullptr;
      EXPECT_EQ(ldns_rr_new_frm_str(&rr, text, 0, nullptr, nullptr), LDNS_STATUS_OK);
      ldns_pkt_push_rr(answer.pkt, LDNS_SECTION_ANSWER, rr);
    }
    return Wire(answer.pkt);
  }
  zonewardend::Answer Read(const std::vector<std::uint8_t>& wire, bool& holds) const {
    return ReadQueryAnswer(wire, request_, kAddress, holds);
  }
  static constexpr std::array<std::uint8_t, 4> kAddress{192, 0, 2, 7};
  UpdateRequest request_;
};

TEST_F(QueryAnswer, AsksTheSetWithoutRecursionOrSignature) {
  Packet query(RequestWire(request_));
  EXPECT_EQ(ldns_pkt_id(query.pkt), kId);
  EXPECT_EQ(ldns_pkt_get_opcode(query.pkt), LDNS_PACKET_QUERY);
  EXPECT_FALSE(ldns_pkt_rd(query.pkt));
  EXPECT_EQ(ldns_pkt_tsig(query.pkt), nullptr);
  const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(query.pkt), 0);
  EXPECT_EQ(Text(ldns_rr_owner(question)), "bob.dyn.example.net.");
  EXPECT_EQ(ldns_rr_get_type(question), LDNS_RR_TYPE_A);
}

TEST_F(QueryAnswer, HoldsOnlyWhereTheSetIsTheAddressAlone) {
  bool holds = false;
  EXPECT_EQ(
      Read(Answer(LDNS_RCODE_NOERROR, {"bob.dyn.example.net. 60 IN A 192.0.2.7"}), holds).kind,
      AnswerKind::kAccepted);
  EXPECT_TRUE(holds);
  EXPECT_EQ(
      Read(Answer(LDNS_RCODE_NOERROR, {"BOB.dyn.example.net. 60 IN A 192.0.2.7"}), holds).kind,
      AnswerKind::kAccepted);
  EXPECT_TRUE(holds);
  const std::vector<std::vector<const char*>> others{
      {},
      {"bob.dyn.example.net. 60 IN A 192.0.2.8"},
      {"bob.dyn.example.net. 60 IN A 192.0.2.7", "bob.dyn.example.net. 60 IN A 192.0.2.8"},
      {"bob.dyn.example.net. 60 IN A 192.0.2.8", "bob.dyn.example.net. 60 IN A 192.0.2.7"},
      {"alice.dyn.example.net. 60 IN A 192.0.2.7"},
  };
  for (const auto& records : others) {
    holds = true;
    EXPECT_EQ(Read(Answer(LDNS_RCODE_NOERROR, records), holds).kind, AnswerKind::kAccepted);
    EXPECT_FALSE(holds) << records.size() << " records";
  }
  holds = true;
  EXPECT_EQ(Read(Answer(LDNS_RCODE_NXDOMAIN, {}), holds).kind, AnswerKind::kAccepted);
  EXPECT_FALSE(holds);
  EXPECT_EQ(Read(Answer(LDNS_RCODE_SERVFAIL, {}), holds).kind, AnswerKind::kRefused);
  EXPECT_FALSE(holds);
}

TEST_F(QueryAnswer, AnswersOfAnotherQuestionOrNotAuthoritativeAreNotTheAnswer) {
  bool holds = false;
  const std::vector<const char*> set{"bob.dyn.example.net. 60 IN A 192.0.2.7"};
  EXPECT_EQ(Read(Answer(LDNS_RCODE_NOERROR, set, false), holds).kind, AnswerKind::kNotOurs);
  std::vector<std::uint8_t> wire = Answer(LDNS_RCODE_NOERROR, set);
  wire[1] ^= 1;
  EXPECT_EQ(Read(wire, holds).kind, AnswerKind::kNotOurs);
  wire = Answer(LDNS_RCODE_NOERROR, set);
  wire[13] = 'r';  // "rob"
  EXPECT_EQ(Read(wire, holds).kind, AnswerKind::kNotOurs);
  BuildError error;
  UpdateRequest aaaa;
  ASSERT_TRUE(BuildAddressQuery("bob.dyn.example.net", true, kId, aaaa, error));
  Packet other(RequestWire(aaaa));
  ldns_pkt_set_qr(other.pkt, true);
  ldns_pkt_set_aa(other.pkt, true);
  EXPECT_EQ(Read(Wire(other.pkt), holds).kind, AnswerKind::kNotOurs);
  EXPECT_FALSE(holds);
}

TEST(AnswerText, SaysWhatHappened) {
  struct Case {
    Answer answer;
    const char* text;
  };
  // The values are kind, reason, rcode, TSIG error and signature. In a refusal's text a TSIG error
  // of 0 and a valid signature go unmentioned, and codes without a name appear as numbers:
  // RCODE13, TSIG error 21.
  const Case cases[] = {
      {{AnswerKind::kAccepted, NotOursReason::kNone, 0, 0, AnswerSignature::kValid}, "accepted"},
      {{AnswerKind::kRefused, NotOursReason::kNone, 5, 0, AnswerSignature::kValid},
       "refused: REFUSED"},
      {{AnswerKind::kRefused, NotOursReason::kNone, 9, 16, AnswerSignature::kNone},
       "refused: NOTAUTH, TSIG BADSIG, unsigned"},
      {{AnswerKind::kRefused, NotOursReason::kNone, 9, 17, AnswerSignature::kNone},
       "refused: NOTAUTH, TSIG BADKEY, unsigned"},
      {{AnswerKind::kRefused, NotOursReason::kNone, 10, 0, AnswerSignature::kInvalid},
       "refused: NOTZONE, badly signed"},
      {{AnswerKind::kRefused, NotOursReason::kNone, 13, 21, AnswerSignature::kValid},
       "refused: RCODE13, TSIG error 21"},
      {{AnswerKind::kNotOurs, NotOursReason::kWrongId, 0, 0, AnswerSignature::kNone},
       "not an answer: wrong id"},
      {{AnswerKind::kNotOurs, NotOursReason::kUnsigned, 0, 0, AnswerSignature::kNone},
       "not an answer: NOERROR unsigned"},
      {{AnswerKind::kNoAnswer, NotOursReason::kNone, 0, 0, AnswerSignature::kNone}, "no answer"},
  };
  for (const Case& c : cases) {
    std::array<char, 64> text{};
    // The result is the text's length without its NUL.
    EXPECT_EQ(DescribeAnswer(c.answer, text), std::string_view(c.text).size());
    EXPECT_STREQ(text.data(), c.text);
  }
}

TEST(AnswerText, IsCutToFitItsRoom) {
  // In full this would be "refused: NOTAUTH, TSIG BADSIG, unsigned", 39 characters. A room of 12
  // holds 11 of them and the NUL, and the result is the length written, 11, not the length wanted.
  const Answer answer{AnswerKind::kRefused, NotOursReason::kNone, 9, 16, AnswerSignature::kNone};
  std::array<char, 12> text{};
  // Filled with a character other than NUL, so that the terminator STREQ needs must have been
  // written by the call.
  text.fill('x');
  EXPECT_EQ(DescribeAnswer(answer, text), 11U);
  EXPECT_STREQ(text.data(), "refused: NO");
}

}  // namespace
}  // namespace zonewardend
