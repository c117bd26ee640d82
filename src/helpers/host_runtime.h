#pragma once

#include <string>

namespace vantor::helpers {

// The facts about the host machine that the chat runtime shows the model, so that
// the paths and shell examples it suggests suit the machine. An empty executable
// suffix is shown as "(none)".
struct HostRuntimeFacts {
  std::string host_os;
  std::string path_style;
  std::string path_separator;
  std::string shell_hint;
  std::string exe_suffix;
  std::string line_ending;
};

// The facts of the running host, from the platform layer.
HostRuntimeFacts default_host_runtime_facts();

// "host_os=…; path_style=…; path_separator=…; shell_hint=…; exe_suffix=…; line_ending=…".
std::string host_runtime_line(const HostRuntimeFacts& facts);

// The seven "- …" lines of the host runtime context section, joined by line feeds.
std::string render_host_runtime_context_section(const HostRuntimeFacts& facts);

}  // namespace vantor::helpers
