#include "platform/desktop_session.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantor::platform::desktop_session {

namespace {

bool environment_variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool is_executable_file(const std::filesystem::path& candidate) {
  std::error_code error;
  return std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

bool wayland_session() { return environment_variable_set("WAYLAND_DISPLAY"); }
bool x11_session() { return environment_variable_set("DISPLAY"); }
bool has_display() { return wayland_session() || x11_session(); }

std::optional<std::filesystem::path> find_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path direct(program);
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  std::string_view search = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = search.find(':');
    std::string_view folder = search.substr(0, colon);
    // An empty entry means the current folder, as the shell reads PATH.
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vantor::platform::desktop_session
