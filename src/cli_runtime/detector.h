#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/tool_records.h"

// Finding command-line tools: where a command resolves on an environment's PATH (or
// through the user's login shell), its version, every command a PATH offers, and the
// runtimes an environment sees. Nothing here fails: a problem ends as an absent value,
// a "missing" record or a probe that says why it did not succeed.
namespace vantor::cli_runtime::detector {

using Variables = std::map<std::string, std::string>;

// How long one version run or login-shell lookup may take before its process group is
// killed; a version run cut short counts as one that printed nothing, a lookup cut short
// as a probe that could not answer.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{10'000};
inline constexpr std::chrono::milliseconds kShellProbeLimit{15'000};

// The one limit a detection runs under, however many tools and environments it covers:
// every version run and login-shell lookup it starts ends by then (its process group
// killed), cut to what is left. A tool that has not answered its version question by
// then is reported with no version and "versionProbeTimedOut" in its metadata.
inline constexpr std::chrono::milliseconds kDetectOverallLimit{5'000};
using Deadline = std::chrono::steady_clock::time_point;

// The deadline of a detection that starts now.
Deadline detect_deadline_from_now();

// Where a resolution looked and what it found.
struct CliExecutableResolution {
  std::vector<std::string> effective_path_preview;  // the first 12 searched folders
  std::optional<std::filesystem::path> resolved_path;
  std::size_t searched_path_entries_count = 0;
  std::optional<types::CliResolvedFrom> resolved_from;
};

// What the login shell said a command is.
enum class CliShellResolvedKind {
  executable_path,
  shell_builtin,
  shell_function,
  alias,
  unknown,
  probe_unavailable
};
std::string_view as_str(CliShellResolvedKind kind);

// One login-shell lookup of a command, kept in a detected tool's metadata under
// "shellResolveProbe".
struct CliShellResolveProbe {
  std::optional<std::string> shell_path;  // null when the caller gave no usable shell
  std::string command;                    // trimmed
  std::optional<std::int32_t> exit_code;  // null when the shell did not run or a signal ended it
  std::string stdout_text;
  std::string stderr_text;  // the operating system's error when the shell could not start
  std::optional<std::string> resolved_path;
  CliShellResolvedKind resolved_kind = CliShellResolvedKind::unknown;
  bool skipped = false;
  std::optional<std::string> skip_reason;

  // {"command", "exitCode", "resolvedKind", "resolvedPath", "shellPath", "skipReason",
  // "skipped", "stderr", "stdout"}
  Json to_json() const;
};

// "cli-tool-" and a slug of the name ("cli-tool-unknown" when nothing is left).
std::string normalize_tool_id(std::string_view name);

// The folders searched for a command (the extra bin folders first, then the
// variables' PATH entries, each once) and, separately, the extra bin folders.
struct CliSearchPath {
  std::vector<std::string> entries;
  std::vector<std::string> extra_bin_entries;
};
CliSearchPath effective_path_entries(const Variables& variables);

CliExecutableResolution resolve_executable(std::string_view command, const Variables& variables,
                                           const std::optional<std::vector<std::string>>& managed_entries);
// The same on search folders found before, for several commands looked up together.
CliExecutableResolution resolve_executable_on(std::string_view command, const CliSearchPath& search,
                                              const std::optional<std::vector<std::string>>& managed_entries);
std::optional<std::filesystem::path> find_executable(std::string_view command, const Variables& variables,
                                                     const std::optional<std::vector<std::string>>& managed_entries);

// The first line the program prints for "--version", "version" or "-V" (cut to 240
// characters), or nothing. Each run gets `limit`; a run cut short counts as silent.
std::optional<std::string> probe_version(const std::filesystem::path& program,
                                         std::chrono::milliseconds limit = kVersionProbeLimit);

// What the version runs gave before a deadline: the version line, or nothing; and
// whether a run was stopped at the deadline (or none could start for want of time)
// without any flag having answered.
struct VersionProbe {
  std::optional<std::string> version;
  bool timed_out = false;
};
// `probe_version` with every run cut to the time left until `deadline`.
VersionProbe probe_version_until(const std::filesystem::path& program, Deadline deadline);

// The PATH detection; with `probe_version_flag`, the version probe, all before
// `deadline` (kDetectOverallLimit from now when none is given).
types::CliToolRecord detect_tool_with_managed_paths(std::string_view command, const Variables& variables,
                                                    const std::optional<std::vector<std::string>>& managed_entries,
                                                    bool probe_version_flag,
                                                    std::optional<Deadline> deadline = std::nullopt);
// The PATH detection, then the login shell at `shell_path` asked where the command is;
// both answers go into the record's metadata, and the shell's path is taken only when
// the PATH scan found nothing. Everything it runs ends before `deadline`
// (kDetectOverallLimit from now when none is given).
types::CliToolRecord detect_tool_with_shell_probe(std::string_view command, const Variables& variables,
                                                  const std::optional<std::vector<std::string>>& managed_entries,
                                                  bool probe_version_flag,
                                                  const std::optional<std::string>& shell_path,
                                                  std::optional<Deadline> deadline = std::nullopt);
// The login-shell lookup alone, run with exactly `variables` as its environment.
CliShellResolveProbe probe_shell_resolution(std::string_view command, const Variables& variables,
                                            const std::optional<std::string>& shell_path,
                                            std::chrono::milliseconds limit = kShellProbeLimit);
// Every executable file on the PATH, first occurrence of a name only, filtered by the
// query and cut at the limit (held to 1..500).
std::vector<types::CliToolRecord> discover_all_commands(const Variables& variables,
                                                        const std::optional<std::string>& query,
                                                        std::size_t limit);
// The node, python (as "python3"), uv, pnpm, cargo and go programs the variables' PATH
// offers.
types::CliRuntimeInventory detect_runtime_inventory(const Variables& variables);

}  // namespace vantor::cli_runtime::detector
