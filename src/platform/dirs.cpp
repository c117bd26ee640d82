#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::platform::dirs {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Reads one folder of user-dirs.dirs: a line `XDG_DOWNLOAD_DIR="$HOME/Downloads"`.
std::optional<std::filesystem::path> dir_from_user_dirs(std::string_view name) {
  std::ifstream file(config_dir() / "user-dirs.dirs");
  std::string line;
  const std::string key = std::string(name) + "=";
  while (std::getline(file, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) return home_dir() / value.substr(value.size() > 5 ? 6 : 5);
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  return std::nullopt;
}

// The variable, else the user-dirs.dirs entry, else the home folder's `fallback`.
std::filesystem::path user_dir(const char* name, const char* fallback) {
  if (auto dir = absolute_env(name)) return *dir;
  if (auto dir = dir_from_user_dirs(name)) return *dir;
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path config_dir() {
  return absolute_env("XDG_CONFIG_HOME").value_or(home_dir() / ".config");
}

std::filesystem::path data_dir() {
  return absolute_env("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share");
}

std::filesystem::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

std::filesystem::path downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::filesystem::path documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::filesystem::path pictures_dir() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

std::filesystem::path desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

}  // namespace vantor::platform::dirs
