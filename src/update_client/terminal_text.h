#pragma once

// The service's reply as it may reach a user's terminal. The protocol is clear text, so
// anyone on the path can put bytes into the reply; on a terminal, control bytes would
// drive it (its title, its screen, on some its clipboard). A file or a pipe gets the
// reply as it came, for the scripts and logs that read it.

#include <cstddef>
#include <span>
#include <string_view>

namespace zonewarden {

// What one byte can become: a backslash and three octal digits.
inline constexpr std::size_t kMostShownPerByte = 4;

// text with printable ASCII, tab and line feed kept and every other byte shown as a
// backslash and three octal digits (as vis(3) and OpenSSH show a remote side's text),
// written into room. room must hold kMostShownPerByte bytes per byte of text.
std::string_view TerminalSafeText(std::string_view text, std::span<char> room);

}  // namespace zonewarden
