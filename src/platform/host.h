#pragma once

#include <string>
#include <string_view>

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

// The platform name the maker's services know this system by: "linux".
inline constexpr const char* kServicePlatformName = "linux";

// The processor architecture in the maker's words: "x64" for x86_64, "arm64" for
// aarch64, otherwise the machine name that uname reports ("" when it cannot be read).
std::string service_arch_name();

// The operating system's version: VERSION_ID of /etc/os-release (quotes removed),
// else the kernel release from uname; "" when neither can be read.
std::string os_version();

// The same from the text of an os-release file; "" without a VERSION_ID line.
std::string os_release_version_id(std::string_view os_release_text);

}  // namespace vantor::platform::host
