/*
 * Copies text into the caller's buffer byte by byte, octal escapes standing in for what a terminal
 * might act on; the returned view points into that buffer.
 */
#include "update_client/terminal_text.h"

namespace zonewarden {

namespace {

bool ShownAsItIs(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7f) || byte == '\t' || byte == '\n';
}

}  // namespace

std::string_view TerminalSafeText(std::string_view text, std::span<char> room) {
  std::size_t used = 0;
  for (const char c : text) {
    // Never past the room, should a caller give less than it needs.
    if (room.size() - used < kMostShownPerByte) {
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (ShownAsItIs(byte)) {
      room[used++] = c;
      continue;
    }
    room[used++] = '\\';
    // ESC, 0x1b, has the octal digits 0, 3 and 3, so it is shown as \033.
    room[used++] = static_cast<char>('0' + ((byte >> 6U) & 7U));
    room[used++] = static_cast<char>('0' + ((byte >> 3U) & 7U));
    room[used++] = static_cast<char>('0' + (byte & 7U));
  }
  return {room.data(), used};
}

}  // namespace zonewarden
