#pragma once

// The one way the service reads a file it is given: the settings, the users file, the
// TSIG keys and the TLS certificate and key. Whatever the path names, the read ends:
// a FIFO, a device or a directory is refused before a byte is read, and a file larger
// than its limit is refused at the limit, so no library ever sees more than that.

#include <cstddef>
#include <string>

namespace zonewardend {

// Limits far above any real file of each kind: a file past one is the wrong path.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t kUsersFileLimit = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kTsigKeyFileLimit = std::size_t{64} * 1024;
inline constexpr std::size_t kTlsFileLimit = std::size_t{1024} * 1024;

// The whole of the regular file at path, of at most limit bytes, in text; false with the
// reason in why (without the path). Every buffer it lets go of is overwritten first, so
// a caller that wipes text after use leaves no copy of a secret behind.
[[nodiscard]] bool ReadTextFile(const std::string& path, std::size_t limit, std::string& text,
                                std::string& why);

// Overwrites text's bytes and empties it.
void WipeText(std::string& text);

}  // namespace zonewardend
