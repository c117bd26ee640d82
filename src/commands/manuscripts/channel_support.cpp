#include "commands/manuscripts/channel_support.h"

#include <string>

#include <fmt/format.h>

#include "base/keyed_mutex.h"

namespace vantor::commands::manuscripts {

Result<Json> channel_not_available(std::string_view channel) {
  return fail(fmt::format("{} is not available", channel));
}

std::unique_lock<std::mutex> lock_manuscript_package(const std::filesystem::path& package_folder) {
  static KeyedMutexes locks;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(package_folder, error);
  if (error) key = package_folder;
  key = key.lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return locks.lock(text);
}

}  // namespace vantor::commands::manuscripts
