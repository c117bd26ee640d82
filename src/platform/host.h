#pragma once

#include <string>

namespace vantor::platform::host {

// What the machine this program runs on looks like to someone writing file paths and
// shell commands for it. Read afresh on every call (the shell comes from $SHELL).
struct HostPlatformFacts {
  std::string os_name;            // "linux"
  std::string path_style;         // "posix"
  std::string path_separator;     // "/"
  std::string shell_name;         // the file name of $SHELL, "bash" when unset or blank
  std::string executable_suffix;  // "" where programs carry no suffix
  std::string line_ending;        // "lf"
};

HostPlatformFacts host_platform_facts();

}  // namespace vantor::platform::host
