#pragma once

// The one message of the update protocol: 120 bytes, four NUL-terminated text fields back
// to back, sent exactly as they lie in memory. The client writes it and the update service
// reads it; this is the one place its layout is written down.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zonewarden {

struct UpdateRecord {
  std::array<char, 20> username{};
  std::array<char, 20> password{};
  std::array<char, 16> ip{};
  std::array<char, 64> domain{};
};

inline constexpr std::size_t kRecordLength = 120;
static_assert(sizeof(UpdateRecord) == kRecordLength, "the record must have no padding");

// The first record of every connection: these seven bytes at the start of the username
// field, the rest of the record as in the update record that follows.
inline constexpr std::string_view kMarkerText{"Dot 51\0", 7};

// The record as it came off the wire, byte for byte.
UpdateRecord RecordFromBytes(std::span<const char, kRecordLength> bytes);

// Whether the record is a marker.
bool IsMarker(const UpdateRecord& record);

// The text at the start of bytes: up to the first NUL, or all of them when there is none.
std::string_view TextBeforeNul(std::span<const char> bytes);

// Copies text and a NUL to the start of field and touches nothing else. A text that
// leaves no room for its NUL is refused: false, and the field is left as it was.
[[nodiscard]] bool WriteField(std::span<char> field, std::string_view text);

// The record's bytes as they go on the wire.
std::span<const char, kRecordLength> RecordBytes(const UpdateRecord& record);

// The username text with its NUL, kept while the marker stands in its place.
struct SavedUsername {
  std::array<char, 32> text{};
};

// Turns the record into the marker record: "Dot 51" and its NUL over the first seven
// bytes of the username field. Gives back what it overwrote.
SavedUsername PutMarker(UpdateRecord& record);

// Writes the saved username and its NUL back, and nothing more, so the marker's tail may
// stay behind a short name.
void RestoreUsername(UpdateRecord& record, const SavedUsername& saved);

}  // namespace zonewarden
