#pragma once

// Reading the service's files: the settings, the domains' TSIG keys and the users file,
// each refused with a message that names the file, the line and what is wrong.

#include <cstddef>
#include <string>
#include <vector>

#include "zonewardend/file_read.h"
#include "zonewardend/settings.h"
#include "zonewardend/tsig_key.h"
#include "zonewardend/users_file.h"

namespace zonewardend {

// Each gives false with "FILE:LINE: what" (or "FILE: what") in message.
[[nodiscard]] bool LoadSettings(const std::string& path, Settings& settings, std::string& message);
[[nodiscard]] bool LoadKeys(const Settings& settings, std::vector<TsigKey>& keys,
                            std::string& message);
[[nodiscard]] bool LoadUsers(const Settings& settings, UsersFile& users, std::string& message);

// The last part of a file's path, and the directory it is in ("." for a bare name).
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);

}  // namespace zonewardend
