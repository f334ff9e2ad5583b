#include "record/update_record.h"

#include <algorithm>
#include <cstring>

namespace zonewarden {

std::string_view TextBeforeNul(std::span<const char> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), '\0');
  return {bytes.data(), static_cast<std::size_t>(end - bytes.begin())};
}

bool WriteField(std::span<char> field, std::string_view text) {
  if (text.size() >= field.size()) {
    return false;
  }
  std::copy(text.begin(), text.end(), field.begin());
  field[text.size()] = '\0';
  return true;
}

std::span<const char, kRecordLength> RecordBytes(const UpdateRecord& record) {
  // A record is four char arrays with no padding (checked above), so its object
  // representation is the wire format.
  return std::span<const char, kRecordLength>{reinterpret_cast<const char*>(&record),
                                              kRecordLength};
}

UpdateRecord RecordFromBytes(std::span<const char, kRecordLength> bytes) {
  UpdateRecord record;
  std::memcpy(&record, bytes.data(), kRecordLength);
  return record;
}

bool IsMarker(const UpdateRecord& record) {
  return std::equal(kMarkerText.begin(), kMarkerText.end(), record.username.begin());
}

SavedUsername PutMarker(UpdateRecord& record) {
  SavedUsername saved;
  const std::string_view name = TextBeforeNul(record.username);
  std::copy(name.begin(), name.end(), saved.text.begin());
  std::copy(kMarkerText.begin(), kMarkerText.end(), record.username.begin());
  return saved;
}

void RestoreUsername(UpdateRecord& record, const SavedUsername& saved) {
  // The saved text came out of this very field, so it fits again.
  static_cast<void>(WriteField(record.username, TextBeforeNul(saved.text)));
}

}  // namespace zonewarden
