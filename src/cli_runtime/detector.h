#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/tool_records.h"

// Finding command-line tools: where a command resolves on an environment's PATH (or
// through the user's login shell), its version, every command a PATH offers, and the
// runtimes an environment sees. Nothing here fails: a problem ends as an absent value,
// a "missing" record or a probe that says why it did not succeed.
// Filled in with tool detection.
namespace vantor::cli_runtime::detector {

using Variables = std::map<std::string, std::string>;

// Where a resolution looked and what it found.
struct CliExecutableResolution {
  std::vector<std::string> effective_path_preview;  // the first 12 searched folders
  std::optional<std::filesystem::path> resolved_path;
  std::size_t searched_path_entries_count = 0;
  std::optional<types::CliResolvedFrom> resolved_from;
};

// "cli-tool-" and a slug of the name ("cli-tool-unknown" when nothing is left).
std::string normalize_tool_id(std::string_view name);

// The folders searched for a command (PATH entries, then the extra bin folders) and,
// separately, the extra bin folders.
struct CliSearchPath {
  std::vector<std::string> entries;
  std::vector<std::string> extra_bin_entries;
};
CliSearchPath effective_path_entries(const Variables& variables);

CliExecutableResolution resolve_executable(std::string_view command, const Variables& variables,
                                           const std::optional<std::vector<std::string>>& managed_entries);
std::optional<std::filesystem::path> find_executable(std::string_view command, const Variables& variables,
                                                     const std::optional<std::vector<std::string>>& managed_entries);

// The first line the program prints for a version flag, or nothing.
std::optional<std::string> probe_version(const std::filesystem::path& program);

types::CliToolRecord detect_tool_with_managed_paths(std::string_view command, const Variables& variables,
                                                    const std::optional<std::vector<std::string>>& managed_entries,
                                                    bool probe_version_flag);
types::CliToolRecord detect_tool_with_shell_probe(std::string_view command, const Variables& variables,
                                                  const std::optional<std::vector<std::string>>& managed_entries,
                                                  bool probe_version_flag,
                                                  const std::optional<std::string>& shell_path);
// Every executable file on the PATH, first occurrence of a name only, filtered by the
// query and cut at the limit (held to 1..500).
std::vector<types::CliToolRecord> discover_all_commands(const Variables& variables,
                                                        const std::optional<std::string>& query,
                                                        std::size_t limit);
// The node, python, uv, pnpm, cargo and go programs the variables' PATH offers.
types::CliRuntimeInventory detect_runtime_inventory(const Variables& variables);

}  // namespace vantor::cli_runtime::detector
