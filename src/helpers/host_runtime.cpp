#include "helpers/host_runtime.h"

#include "helpers/prompt_library.h"
#include "platform/host.h"

namespace vantor::helpers {

namespace {

std::string shown_exe_suffix(const HostRuntimeFacts& facts) {
  return facts.exe_suffix.empty() ? std::string("(none)") : facts.exe_suffix;
}

}  // namespace

HostRuntimeFacts default_host_runtime_facts() {
  platform::host::HostPlatformFacts host = platform::host::host_platform_facts();
  return HostRuntimeFacts{
      .host_os = std::move(host.os_name),
      .path_style = std::move(host.path_style),
      .path_separator = std::move(host.path_separator),
      .shell_hint = std::move(host.shell_name),
      .exe_suffix = std::move(host.executable_suffix),
      .line_ending = std::move(host.line_ending),
  };
}

std::string host_runtime_line(const HostRuntimeFacts& facts) {
  return "host_os=" + facts.host_os + "; path_style=" + facts.path_style +
         "; path_separator=" + facts.path_separator + "; shell_hint=" + facts.shell_hint +
         "; exe_suffix=" + shown_exe_suffix(facts) + "; line_ending=" + facts.line_ending;
}

std::string render_host_runtime_context_section(const HostRuntimeFacts& facts) {
  return render_host_runtime_context_section(HostRuntimeDescription{
      .host_os = facts.host_os,
      .path_style = facts.path_style,
      .path_separator = facts.path_separator,
      .shell_hint = facts.shell_hint,
      .executable_suffix = shown_exe_suffix(facts),
      .line_ending = facts.line_ending,
  });
}

}  // namespace vantor::helpers
