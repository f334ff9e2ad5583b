#include "zonewardend/config.h"

namespace zonewardend {

namespace {

std::string AtLine(const std::string& path, std::size_t line, const std::string& what) {
  if (line == 0) {
    return path + ": " + what;
  }
  return path + ":" + std::to_string(line) + ": " + what;
}

}  // namespace

bool LoadSettings(const std::string& path, Settings& settings, std::string& message) {
  std::string text;
  std::string why;
  if (!ReadTextFile(path, kSettingsFileLimit, text, why)) {
    message = AtLine(path, 0, why);
    return false;
  }
  LineError error;
  Settings parsed = DefaultSettings();
  if (!ParseSettings(text, parsed, error)) {
    message = AtLine(path, error.line, error.what);
    return false;
  }
  settings = std::move(parsed);
  return true;
}

// The key at index i belongs to settings.domains[i], so the two vectors must be kept in step.
bool LoadKeys(const Settings& settings, std::vector<TsigKey>& keys, std::string& message) {
  std::vector<TsigKey> loaded(settings.domains.size());
  for (std::size_t i = 0; i < settings.domains.size(); ++i) {
    KeyFileError error;
    if (!ReadTsigKeyFile(settings.domains[i].key_path.c_str(), loaded[i], error)) {
      message = AtLine(settings.domains[i].key_path, static_cast<std::size_t>(error.line),
                       error.text.data());
      // Wipes the slot that failed as well, since reading may have filled part of it.
      for (TsigKey& key : loaded) {
        WipeTsigKey(key);
      }
      return false;
    }
  }
  keys.swap(loaded);
  // After the swap, loaded holds the caller's former keys, which are wiped before their memory is
  // given back.
  for (TsigKey& key : loaded) {
    WipeTsigKey(key);
  }
  return true;
}

bool LoadUsers(const Settings& settings, UsersFile& users, std::string& message) {
  std::string text;
  std::string why;
  if (!ReadTextFile(settings.users_path, kUsersFileLimit, text, why)) {
    message = AtLine(settings.users_path, 0, why);
    return false;
  }
  UsersFile parsed;
  LineError error;
  if (!ParseUsersFile(text, parsed, error)) {
    message = AtLine(settings.users_path, error.line, error.what);
    return false;
  }
  const std::vector<LineError> unknown = CheckUserDomains(parsed, settings);
  if (!unknown.empty()) {
    message = AtLine(settings.users_path, unknown.front().line, unknown.front().what);
    return false;
  }
  users = std::move(parsed);
  return true;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zonewardend
