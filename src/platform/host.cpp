#include "platform/host.h"

#include <cstdlib>
#include <string_view>

namespace vantor::platform::host {

namespace {

// The last non-empty segment of $SHELL ("/usr/bin/zsh" gives "zsh").
std::string login_shell_name() {
  const char* shell = std::getenv("SHELL");
  std::string_view path = shell != nullptr ? shell : "";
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

}  // namespace vantor::platform::host
