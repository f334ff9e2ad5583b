// The checks of an update record in their order, each at the edges where it decides, and
// the reply lines.

#include "zonewardend/record_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_name.h"

namespace zonewardend {
namespace {

using zonewarden::UpdateRecord;
using zonewarden::testing::CaseName;

// A record with these bytes at the start of each field; the rest of each field NUL.
UpdateRecord MakeRecord(const std::string& username, const std::string& password,
                        const std::string& ip, const std::string& domain) {
  // put copies only the text's own bytes, so the NUL that ends a shorter text has to come from the
  // record's initial state.
  UpdateRecord record;
  // Generic because the four fields have different widths. A text longer than its field fails the
  // test, and the clamped length still keeps the copy inside the array. A text of exactly the
  // field's width is allowed and leaves no NUL: 20 bytes in username fill it completely, which is
  // the state the "no_nul" rows need.
  auto put = [](auto& field, const std::string& text) {
    EXPECT_LE(text.size(), field.size());
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
  };
  put(record.username, username);
  put(record.password, password);
  put(record.ip, ip);
  put(record.domain, domain);
  return record;
}

// --- badrecord ------------------------------------------------------------------------

struct FieldsCase {
  std::string name;
  UpdateRecord record;
  bool taken;
};

// One instance for each row of the Widths table below, named by the row's name through CaseName.
class ReadFieldsEdges : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(ReadFieldsEdges, EveryFieldEndsInsideItsWidth) {
  const FieldsCase& c = GetParam();
  const auto fields = ReadFields(c.record);
  // Fatal, so a wrong verdict ends the case here. The comparisons below then run only for rows
  // that are both expected to be taken and were taken.
  ASSERT_EQ(fields.has_value(), c.taken);
  if (fields) {
    // The expected text is taken from the raw record up to its first NUL. For the row "bob\0xyz"
    // that is "bob": the bytes after the NUL are neither an error nor part of the name.
    EXPECT_EQ(fields->username.view(), zonewarden::TextBeforeNul(c.record.username));
    EXPECT_EQ(fields->password.view(), zonewarden::TextBeforeNul(c.record.password));
    EXPECT_EQ(fields->ip.view(), zonewarden::TextBeforeNul(c.record.ip));
    EXPECT_EQ(fields->domain.view(), zonewarden::TextBeforeNul(c.record.domain));
  }
}

// Both sides of the edge for username and password, which are 20 bytes wide: 19 characters leave
// one byte for the NUL, 20 leave none.
const std::string k19(19, 'u');
const std::string k20(20, 'u');

// Each field is tried at its longest text that still has a NUL and at one byte more: 19 and 20 for
// username and password, 15 and 16 for ip, 63 and 64 for domain. The rows with 20, 16 and 64 bytes
// fill the array, so no NUL lies inside the field and the record is refused. The row with bytes
// after the NUL passes its length, 7, because a plain C string would stop at the NUL and the tail
// would never reach the record.
INSTANTIATE_TEST_SUITE_P(
    Widths, ReadFieldsEdges,
    ::testing::Values(
        FieldsCase{"plain", MakeRecord("bob", "pw", "1.2.3.4", "dyn.example.net"), true},
        FieldsCase{"username_19", MakeRecord(k19, "pw", "AUTO", "d"), true},
        FieldsCase{"username_20_no_nul", MakeRecord(k20, "pw", "AUTO", "d"), false},
        FieldsCase{"password_19", MakeRecord("bob", k19, "AUTO", "d"), true},
        FieldsCase{"password_20_no_nul", MakeRecord("bob", k20, "AUTO", "d"), false},
        FieldsCase{"ip_15", MakeRecord("bob", "pw", "255.255.255.255", "d"), true},
        FieldsCase{"ip_16_no_nul", MakeRecord("bob", "pw", "255.255.255.2555", "d"), false},
        FieldsCase{"domain_63", MakeRecord("bob", "pw", "AUTO", std::string(63, 'd')), true},
        FieldsCase{"domain_64_no_nul", MakeRecord("bob", "pw", "AUTO", std::string(64, 'd')),
                   false},
        FieldsCase{"empty_username", MakeRecord("", "pw", "AUTO", "d"), false},
        FieldsCase{"empty_password", MakeRecord("bob", "", "AUTO", "d"), false},
        // Empty ip and domain are well formed; badaddr and nohost speak for them.
        FieldsCase{"empty_ip_and_domain", MakeRecord("bob", "pw", "", ""), true},
        FieldsCase{"bytes_after_the_nul", MakeRecord(std::string("bob\0xyz", 7), "pw", "AUTO", "d"),
                   true}),
    CaseName{});

// The record lives on the heap so that reset really ends its lifetime before the fields are read.
// If ReadFields returned views into the record instead of its own bytes, the comparisons would
// read freed memory.
TEST(ReadFields, TheCopyOutlivesTheRecord) {
  auto record = std::make_unique<UpdateRecord>(MakeRecord("bob", "secret", "1.2.3.4", "d.net"));
  const auto fields = ReadFields(*record);
  record.reset();
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->username.view(), "bob");
  EXPECT_EQ(fields->password.view(), "secret");
}

// An empty view shows only that the text now ends at once, so the loop walks the whole storage
// behind it: "secret" with just its first byte cleared would still hold "ecret". The username has
// to survive, as the wipe is for the password alone.
TEST(ForgetPassword, LeavesNoByteOfIt) {
  auto fields = *ReadFields(MakeRecord("bob", "secret", "1.2.3.4", "d.net"));
  ForgetPassword(fields);
  EXPECT_EQ(fields.password.view(), "");
  for (const char c : fields.password.bytes) {
    EXPECT_EQ(c, '\0');
  }
  EXPECT_EQ(fields.username.view(), "bob");
}

// --- nohost ---------------------------------------------------------------------------

class NameFixture : public ::testing::Test {
 protected:
  // The first domain lies in a zone with a different name, so a lookup that matched the zone by
  // mistake would accept "example.net". The second is its own zone. everywhere_ has an empty
  // domain list, which means no limit, while limited_ may use other.example only.
  NameFixture() {
    settings_.domains.push_back({"dyn.example.net", "example.net", {}, "/k1", 1});
    settings_.domains.push_back({"other.example", "other.example", {}, "/k2", 5});
    everywhere_ = {"Bob", "hash", {}, 1};
    limited_ = {"carol", "hash", {"other.example"}, 2};
  }

  // Goes through ReadFields as a real record would, with a fixed password and ip that play no part
  // in the name. The username must therefore be 1 to 19 bytes and the domain at most 63, or the
  // helper itself fails before ResolveName is reached. The result is copied into a string because
  // the resolved name is local to this call.
  std::optional<std::string> Resolve(const User& user, const std::string& username,
                                     const std::string& domain) {
    const auto fields = ReadFields(MakeRecord(username, "pw", "AUTO", domain));
    EXPECT_TRUE(fields.has_value());
    const auto name = ResolveName(*fields, user, settings_);
    if (!name) {
      return std::nullopt;
    }
    // The result also points at the domain entry that matched. This ties the two together, so a
    // right-looking name with the wrong domain entry fails too.
    EXPECT_TRUE(name->view().ends_with(name->domain->name));
    return std::string(name->view());
  }

  Settings settings_;
  User everywhere_;
  User limited_;
};

// The match is on the whole name, after folding case and dropping at most one final dot. A second
// dot, a leading dot, the parent name and a name below the domain all miss. An empty domain and a
// lone dot get past ReadFields and are turned down here.
TEST_F(NameFixture, DomainComparedWithoutCaseAndOneTrailingDot) {
  EXPECT_EQ(Resolve(everywhere_, "bob", "dyn.example.net"), "bob.dyn.example.net");
  EXPECT_EQ(Resolve(everywhere_, "bob", "DYN.Example.NET"), "bob.dyn.example.net");
  EXPECT_EQ(Resolve(everywhere_, "bob", "dyn.example.net."), "bob.dyn.example.net");
  EXPECT_EQ(Resolve(everywhere_, "bob", "dyn.example.net.."), std::nullopt);
  EXPECT_EQ(Resolve(everywhere_, "bob", ".dyn.example.net"), std::nullopt);
  EXPECT_EQ(Resolve(everywhere_, "bob", "example.net"), std::nullopt);
  EXPECT_EQ(Resolve(everywhere_, "bob", "x.dyn.example.net"), std::nullopt);
  EXPECT_EQ(Resolve(everywhere_, "bob", ""), std::nullopt);
  EXPECT_EQ(Resolve(everywhere_, "bob", "."), std::nullopt);
}

// Both halves are lowered and the final dot goes, so every spelling of a host gives the same text:
// "BoB" and "Other.Example." become bob.other.example.
TEST_F(NameFixture, TheNameIsCanonical) {
  EXPECT_EQ(Resolve(everywhere_, "BoB", "Other.Example."), "bob.other.example");
}

// dyn.example.net is configured, yet carol gets the same empty result as for an unknown domain.
// Her own domain is still found without regard to case.
TEST_F(NameFixture, AUserLimitedToOtherDomainsGetsNohost) {
  EXPECT_EQ(Resolve(limited_, "carol", "dyn.example.net"), std::nullopt);
  EXPECT_EQ(Resolve(limited_, "carol", "OTHER.example"), "carol.other.example");
}

struct LabelCase {
  std::string name;
  std::string username;
  bool taken;
};

// NameFixture already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would add a second Test base.
class UsernameLabel : public NameFixture, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(UsernameLabel, TheUsernameIsAHostLabel) {
  // The users file refuses such names, so the check here is for a user found without case
  // whose record spells the name otherwise; the label rule holds whatever the user.
  const LabelCase& c = GetParam();
  // The user has no domain limit and the domain is configured, so the label alone decides the
  // outcome.
  EXPECT_EQ(Resolve(everywhere_, c.username, "dyn.example.net").has_value(), c.taken);
}

// Letters, digits and inner hyphens pass, also when the label is all digits. A hyphen at either
// end, a dot, an underscore, a space or a byte above 127 is refused. Nineteen characters is the
// most the username field can hold, well under the 63 that DNS allows for a label.
INSTANTIATE_TEST_SUITE_P(
    Labels, UsernameLabel,
    ::testing::Values(LabelCase{"letters", "bob", true}, LabelCase{"digits", "42", true},
                      LabelCase{"one_letter", "b", true}, LabelCase{"hyphen_inside", "b-b", true},
                      LabelCase{"nineteen", std::string(19, 'a'), true},
                      LabelCase{"leading_hyphen", "-bob", false},
                      LabelCase{"trailing_hyphen", "bob-", false}, LabelCase{"dot", "b.b", false},
                      LabelCase{"underscore", "b_b", false}, LabelCase{"space", "b b", false},
                      LabelCase{"high_byte", "b\xc3\xa9", false},
                      LabelCase{"marker_text", "Dot 51", false}),
    CaseName{});

// --- badaddr --------------------------------------------------------------------------

std::optional<std::string> Address(const std::string& ip, std::optional<Ipv4Address> peer) {
  // Username, password and domain are fixed, valid fillers, so only the ip text and the peer vary.
  // An empty ip passes this step and is left for ResolveAddress to refuse.
  const auto fields = ReadFields(MakeRecord("bob", "pw", ip, "d"));
  EXPECT_TRUE(fields.has_value());
  const auto address = ResolveAddress(*fields, peer);
  // The address is turned back into text so that failures print readably. The string copies the
  // view while the formatted temporary still exists.
  return address ? std::optional<std::string>(FormatIpv4(*address).view()) : std::nullopt;
}

TEST(ResolveAddress, TakesStrictDottedDecimalOfAUsableAddress) {
  EXPECT_EQ(Address("203.0.113.9", std::nullopt), "203.0.113.9");
  EXPECT_EQ(Address("203.0.113.09", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("203.0.113", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("127.0.0.1", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("224.0.0.1", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("169.254.1.1", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("", std::nullopt), std::nullopt);
  EXPECT_EQ(Address("::1", std::nullopt), std::nullopt);
}

TEST(ResolveAddress, AutoIsThePeersIpv4Address) {
  const auto peer = ParseIpv4("198.51.100.7");
  EXPECT_EQ(Address("AUTO", peer), "198.51.100.7");
  // Only the exact word: the client sends "AUTO" whatever the user typed.
  EXPECT_EQ(Address("auto", peer), std::nullopt);
  EXPECT_EQ(Address("Auto", peer), std::nullopt);
  EXPECT_EQ(Address("AUTO ", peer), std::nullopt);
  // An IPv6 peer has no IPv4 address to put in the A record.
  EXPECT_EQ(Address("AUTO", std::nullopt), std::nullopt);
  // A peer on the loopback (a local test, a proxy) is no address for the world.
  EXPECT_EQ(Address("AUTO", ParseIpv4("127.0.0.1")), std::nullopt);
  // The peer is not consulted when the record names an address.
  EXPECT_EQ(Address("203.0.113.9", peer), "203.0.113.9");
}

// --- The reply ------------------------------------------------------------------------

TEST(FormatReply, TheAddressOnlyWithGoodAndNochg) {
  // The widest text an IPv4 address can have, 15 characters, so the good line is also a check that
  // the reply has room for it.
  const Ipv4Address address = *ParseIpv4("255.255.255.255");
  EXPECT_EQ(FormatReply(ReplyCode::kGood, address).view(), "good 255.255.255.255\n");
  EXPECT_EQ(FormatReply(ReplyCode::kNochg, *ParseIpv4("1.2.3.4")).view(), "nochg 1.2.3.4\n");
  // The codes from here on are given the same address, and it must not show in the line. The
  // newline ends these replies as well.
  EXPECT_EQ(FormatReply(ReplyCode::kBadrecord, address).view(), "badrecord\n");
  EXPECT_EQ(FormatReply(ReplyCode::kBadauth, address).view(), "badauth\n");
  EXPECT_EQ(FormatReply(ReplyCode::kNohost, address).view(), "nohost\n");
  EXPECT_EQ(FormatReply(ReplyCode::kBadaddr, address).view(), "badaddr\n");
  EXPECT_EQ(FormatReply(ReplyCode::kDnserr, address).view(), "dnserr\n");
  EXPECT_EQ(FormatReply(ReplyCode::kAbuse, address).view(), "abuse\n");
}

}  // namespace
}  // namespace zonewardend
