/*
 * Describes the running system from fixed Linux values, $SHELL, uname and the os-release files. A
 * source that is missing or unusable leads to a fallback or an empty string, never to an error for
 * the caller.
 */
#include "platform/host.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vantor::platform::host {

namespace {

// The last non-empty segment of $SHELL ("/usr/bin/zsh" gives "zsh").
std::string login_shell_name() {
  const char* shell = std::getenv("SHELL");
  std::string_view path = shell != nullptr ? shell : "";
  // Trailing slashes and blanks go first, or the text after the last slash could be empty:
  // "/usr/bin/zsh/" still gives "zsh", while "/" alone ends empty and gives "bash".
  while (!path.empty() && (path.back() == '/' || path.back() == ' ' || path.back() == '\t')) {
    path.remove_suffix(1);
  }
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  return name.empty() ? std::string("bash") : std::string(name);
}

}  // namespace

HostPlatformFacts host_platform_facts() {
  return HostPlatformFacts{
      .os_name = "linux",
      .path_style = "posix",
      .path_separator = "/",
      .shell_name = login_shell_name(),
      .executable_suffix = "",
      .line_ending = "lf",
  };
}

std::string service_arch_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  std::string_view machine = names.machine;
  if (machine == "x86_64" || machine == "amd64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  return std::string(machine);
}

std::string os_release_version_id(std::string_view os_release_text) {
  constexpr std::string_view kKey = "VERSION_ID=";
  while (!os_release_text.empty()) {
    std::size_t end = os_release_text.find('\n');
    std::string_view line = os_release_text.substr(0, end);
    // The rest is cut off before the line is examined, so each `continue` moves forward and a last
    // line without a newline ends the loop.
    os_release_text = end == std::string_view::npos ? std::string_view() : os_release_text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // The size check keeps a lone quote from counting as both ends. VERSION_ID="22.04" gives
    // 22.04; unmatched quotes stay in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return "";
}

std::string os_version() {
  // The first file that yields a version wins. One that opens but has no VERSION_ID, or an empty
  // one, falls through to the next and then to uname.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (std::string version = os_release_version_id(text); !version.empty()) return version;
  }
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return names.release;
}

}  // namespace vantor::platform::host
