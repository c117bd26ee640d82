#include "commands/manuscripts/channel_support.h"

#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace vantor::commands::manuscripts {

Result<Json> channel_not_available(std::string_view channel) {
  return fail(fmt::format("{} is not available", channel));
}

std::unique_lock<std::mutex> lock_manuscript_package(const std::filesystem::path& package_folder) {
  static std::mutex registry_lock;
  // Entries are never removed: one small mutex per package the user has edited in this
  // run, and a handed-out mutex must outlive every holder.
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(package_folder, error);
  if (error) key = package_folder;
  key = key.lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::mutex* package_lock = nullptr;
  {
    std::lock_guard guard(registry_lock);
    std::unique_ptr<std::mutex>& slot = locks[text];
    if (!slot) slot = std::make_unique<std::mutex>();
    package_lock = slot.get();
  }
  return std::unique_lock<std::mutex>(*package_lock);
}

}  // namespace vantor::commands::manuscripts
