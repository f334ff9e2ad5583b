/*
 * Checks the byte layout of the 120-byte update record and the functions that fill it, mark it and
 * read it back. Most cases compare the whole record as a string, NULs included, so a write that
 * strays into a neighbouring field is noticed. The marker cases follow the order the functions
 * need: fill the fields, put the marker over the name's first bytes, then restore the name from
 * what PutMarker returned.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "case_name.h"
#include "record/update_record.h"

namespace zonewarden {
namespace {

std::string Bytes(const UpdateRecord& record) {
  const auto bytes = RecordBytes(record);
  return {bytes.begin(), bytes.end()};
}

TEST(UpdateRecord, FieldsLieBackToBackAtTheirOffsets) {
  UpdateRecord record;
  EXPECT_EQ(Bytes(record), std::string(120, '\0'));
  ASSERT_TRUE(WriteField(record.username, "u"));
  ASSERT_TRUE(WriteField(record.password, "p"));
  ASSERT_TRUE(WriteField(record.ip, "i"));
  ASSERT_TRUE(WriteField(record.domain, "d"));
  const std::string bytes = Bytes(record);
  // The offsets follow from the widths before them: 20 for the username, 20 for the password and
  // 16 for the ip put the domain at 56, and its 64 bytes end the record at 120.
  EXPECT_EQ(bytes[0], 'u');
  EXPECT_EQ(bytes[20], 'p');
  EXPECT_EQ(bytes[40], 'i');
  EXPECT_EQ(bytes[56], 'd');
}

struct FieldCase {
  std::string name;
  std::size_t length;
  bool fits;
};

class WriteFieldLimits : public ::testing::TestWithParam<FieldCase> {};

// Each field takes texts up to one byte less than its width; a longer one leaves the
// whole record untouched.
TEST_P(WriteFieldLimits, EveryFieldKeepsItsNulInside) {
  const FieldCase c = GetParam();
  for (std::size_t field = 0; field < 4; ++field) {
    UpdateRecord record;
    const std::span<char> spans[] = {record.username, record.password, record.ip, record.domain};
    const std::size_t width = spans[field].size();
    // The spans point into one record, so the distance from the username's first byte is the
    // field's offset in the byte string.
    const std::size_t offset =
        static_cast<std::size_t>(spans[field].data() - record.username.data());
    // The row's length counts from the longest text that fits. For the 20-byte username, 0 gives
    // 19 characters and fits, while 1 gives 20 and leaves no byte for the NUL.
    const std::string text(width - 1 + c.length, 'a');
    const std::string before = Bytes(record);
    ASSERT_EQ(WriteField(spans[field], text), c.fits) << "field at " << offset;
    std::string expected = before;
    if (c.fits) {
      expected.replace(offset, text.size(), text);
    }
    EXPECT_EQ(Bytes(record), expected) << "field at " << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(AroundTheWidth, WriteFieldLimits,
                         ::testing::Values(FieldCase{"NulInTheLastByte", 0, true},
                                           FieldCase{"NoRoomForTheNul", 1, false},
                                           FieldCase{"FarTooLong", 50, false}),
                         ::zonewarden::testing::CaseName{});

TEST(UpdateRecord, WritingAShorterTextLeavesTheOldTailBehindItsNul) {
  UpdateRecord record;
  ASSERT_TRUE(WriteField(record.username, "abcdef"));
  ASSERT_TRUE(WriteField(record.username, "xy"));
  // The NUL of "xy" replaces the c, and "def" stays at offsets 3 to 5. The length 7 is given
  // because the literal holds a NUL.
  EXPECT_EQ(std::string(record.username.data(), 7), std::string("xy\0def\0", 7));
}

struct MarkerCase {
  std::string username;
  std::string marker_field;  // username field of the marker record
  std::string after_field;   // username field once the name is back
};

// The test names come from the username's length and must be unique within the suite, so two rows
// of equal length would clash.
std::string NameLength(const ::testing::TestParamInfo<MarkerCase>& info) {
  return "length" + std::to_string(info.param.username.size());
}

class Marker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Marker, CoversSevenBytesAndTheNameComesBack) {
  const MarkerCase& c = GetParam();
  UpdateRecord record;
  ASSERT_TRUE(WriteField(record.username, c.username));
  ASSERT_TRUE(WriteField(record.password, "secret"));
  ASSERT_TRUE(WriteField(record.ip, "1.2.3.4"));
  ASSERT_TRUE(WriteField(record.domain, "example.net"));
  const std::string plain = Bytes(record);

  const SavedUsername saved = PutMarker(record);
  const std::string marker = Bytes(record);
  EXPECT_EQ(marker.substr(0, 20), c.marker_field);
  // From offset 7 on, the marker record must equal the plain one, so the end of a long username
  // and the other three fields go out unchanged.
  EXPECT_EQ(marker.substr(7), plain.substr(7)) << "only offsets 0 to 6 change";

  RestoreUsername(record, saved);
  const std::string after = Bytes(record);
  EXPECT_EQ(after.substr(0, 20), c.after_field);
  EXPECT_EQ(after.substr(20), plain.substr(20));
  // Whatever bytes stay behind the NUL, the text read from the field is the old name again.
  EXPECT_EQ(TextBeforeNul(record.username), c.username);
}

std::string Field(std::string_view text) {
  std::string field(text);
  field.resize(20, '\0');
  return field;
}

// Restoring writes back the name and its NUL within the first seven bytes. For "bob" that covers
// offsets 0 to 3, so the marker's 51 stays at 4 and 5. "abcdef" and its NUL fill the seven
// exactly, and from "abcdefg" on no trace of the marker is left.
INSTANTIATE_TEST_SUITE_P(
    ByNameLength, Marker,
    ::testing::Values(MarkerCase{"", Field({"Dot 51\0", 7}), Field({"\0ot 51\0", 7})},
                      MarkerCase{"bob", Field({"Dot 51\0", 7}),
                                 Field({"bob\0"
                                        "51\0",
                                        7})},
                      MarkerCase{"abcdef", Field({"Dot 51\0", 7}), Field("abcdef")},
                      MarkerCase{"abcdefg", Field({"Dot 51\0", 7}), Field("abcdefg")},
                      MarkerCase{"abcdefghij", Field({"Dot 51\0hij", 10}), Field("abcdefghij")},
                      MarkerCase{"abcdefghijklmnopqrs", Field({"Dot 51\0hijklmnopqrs", 19}),
                                 Field("abcdefghijklmnopqrs")}),
    NameLength);

// What the service reads back: the bytes as sent, and a marker only where the seven bytes
// are all there, NUL included.
TEST(UpdateRecord, ReadBackFromTheWire) {
  UpdateRecord sent;
  // The x sits where the marker has its NUL, so this username starts like a marker and must not be
  // taken for one.
  ASSERT_TRUE(WriteField(sent.username, "Dot 51x"));
  ASSERT_TRUE(WriteField(sent.domain, "example.net"));
  const UpdateRecord received = RecordFromBytes(RecordBytes(sent));
  EXPECT_EQ(Bytes(received), Bytes(sent));
  EXPECT_FALSE(IsMarker(received));

  UpdateRecord marker = received;
  // The saved name is dropped on purpose: this record is only checked as a marker and needs no
  // restoring.
  static_cast<void>(PutMarker(marker));
  EXPECT_TRUE(IsMarker(RecordFromBytes(RecordBytes(marker))));
}

}  // namespace
}  // namespace zonewarden
