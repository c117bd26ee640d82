/*
 * Answers which file a command name stands for, what version it reports and which commands an
 * environment offers. Resolution builds one ordered folder list from the given variables and takes
 * the first regular file that matches; detection turns that into a record, may run the program for
 * its version and may also ask a login shell. The shell's path fills the record only if the folder
 * scan came up empty, but its answer is kept in the metadata either way. Detections share one
 * deadline across their steps, so time spent early shortens the later runs. No state is kept
 * between calls, so each one reads the disk afresh.
 */
#include "cli_runtime/detector.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/tool_probe.h"
#include "platform/process.h"

namespace vantor::cli_runtime::detector {
namespace {

namespace fs = std::filesystem;
using types::CliResolvedFrom;
using types::CliToolHealth;
using types::CliToolRecord;

// Only the preview is cut to this; the entry count stored beside it is the full one, so 30
// searched folders give 12 previewed and a count of 30.
constexpr std::size_t kPathPreviewEntries = 12;
constexpr std::size_t kVersionChars = 240;
constexpr std::size_t kDiscoveryCap = 500;

// Prints what `type -p` names, else what `command -v` names, or nothing; the command
// arrives as $1, never inside the script text.
constexpr std::string_view kShellResolveScript =
    R"(candidate=$(type -p -- "$1" 2>/dev/null || command -v -- "$1" 2>/dev/null); if [ -n "$candidate" ]; then printf '%s\n' "$candidate"; fi)";

// Taking the smaller of the two sizes keeps the end iterator inside the vector: 3 entries give all
// 3, 30 give the first 12.
std::vector<std::string> path_preview(const std::vector<std::string>& entries) {
  const std::size_t count = std::min(entries.size(), kPathPreviewEntries);
  return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Compares the strings exactly, so "/opt/bin" and "/opt/bin/" count as different folders. The
// labels of where a command came from rest on this.
bool contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// A regular file, following symbolic links; execute permission is not examined.
bool is_regular_file_path(const fs::path& path) {
  // The overload with an error code returns false for a missing or unreadable path instead of
  // throwing, so a bad folder merely fails to match.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The record fields a PATH detection and a discovery share.
CliToolRecord base_record(std::string_view name, const std::vector<std::string>& searched) {
  // Leaves path, origin, health, version and metadata to the caller, because a detection and a
  // discovery fill them differently.
  CliToolRecord record;
  record.id = normalize_tool_id(name);
  record.name = std::string(name);
  record.executable = std::string(name);
  record.source = types::CliToolSource::system;
  record.last_checked_at = now_i64();
  record.effective_path_preview = path_preview(searched);
  record.searched_path_entries_count = searched.size();
  record.is_in_default_detect_catalog = false;
  return record;
}

// Letters, digits and "+-._@" only: nothing a shell would read as syntax.
bool is_shell_safe_command(std::string_view command) {
  // Needed because all_of is true for an empty range, which would let an empty command through.
  if (command.empty()) return false;
  return std::all_of(command.begin(), command.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned comes first because isalnum is undefined for negative values. A slash
    // or a space is refused too, so "/usr/bin/git" never reaches the shell lookup.
    return (byte < 0x80 && std::isalnum(byte)) || c == '+' || c == '-' || c == '.' || c == '_' || c == '@';
  });
}

// What the first non-blank line of the shell's answer says the command is.
void judge_shell_answer(CliShellResolveProbe& probe) {
  // Starts from "unknown" and raises it only on evidence. An absolute path must also be an
  // existing regular file before it is believed, and only that case sets a resolved path.
  // Otherwise the line is searched for the words below: "alias ll='ls -l'" becomes an alias, while
  // a bare "cd" stays unknown.
  const auto line = tool_probe::first_non_blank_line(probe.stdout_text);
  probe.resolved_kind = CliShellResolvedKind::unknown;
  if (!line) return;
  const fs::path candidate{std::string(*line)};
  if (candidate.is_absolute() && is_regular_file_path(candidate)) {
    probe.resolved_kind = CliShellResolvedKind::executable_path;
    probe.resolved_path = std::string(*line);
    return;
  }
  const std::string lower = ascii_lower(*line);
  if (lower.find("alias") != std::string::npos) {
    probe.resolved_kind = CliShellResolvedKind::alias;
  } else if (lower.find("function") != std::string::npos) {
    probe.resolved_kind = CliShellResolvedKind::shell_function;
  } else if (lower.find("builtin") != std::string::npos) {
    probe.resolved_kind = CliShellResolvedKind::shell_builtin;
  }
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The time left until `deadline`, in whole milliseconds, never below zero.
std::chrono::milliseconds time_left(Deadline deadline) {
  // The cast drops fractions, so 0.9 ms left becomes 0, which probe_version_until takes as no time
  // left. A deadline already past would give a negative duration, hence the clamp.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

std::string_view as_str(CliShellResolvedKind kind) {
  switch (kind) {
    case CliShellResolvedKind::executable_path:
      return "executable_path";
    case CliShellResolvedKind::shell_builtin:
      return "shell_builtin";
    case CliShellResolvedKind::shell_function:
      return "shell_function";
    case CliShellResolvedKind::alias:
      return "alias";
    case CliShellResolvedKind::unknown:
      return "unknown";
    case CliShellResolvedKind::probe_unavailable:
      return "probe_unavailable";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "unknown";
}

// Writes every key each time, with null for an absent value, so a reader can tell "no exit code"
// from exit code 0.
Json CliShellResolveProbe::to_json() const {
  Json value = Json::object();
  value["shellPath"] = optional_text(shell_path);
  value["command"] = command;
  value["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
  value["stdout"] = stdout_text;
  value["stderr"] = stderr_text;
  value["resolvedPath"] = optional_text(resolved_path);
  value["resolvedKind"] = std::string(as_str(resolved_kind));
  value["skipped"] = skipped;
  value["skipReason"] = optional_text(skip_reason);
  return value;
}

// "Node.js" becomes "cli-tool-node-js". The prefix ends in a dash, so the string is never empty
// when its last character is read, and leading separators in the name add nothing. Different names
// can share an id: "a.b" and "a-b" both give "cli-tool-a-b".
std::string normalize_tool_id(std::string_view name) {
  std::string id = "cli-tool-";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isalnum(byte)) {
      id += static_cast<char>(std::tolower(byte));
    } else if (id.back() != '-') {
      // Every other character, each byte of a non-ASCII one included, is one separator.
      id += '-';
    }
  }
  while (id.ends_with('-')) id.pop_back();
  // A name without ASCII letters or digits loses the prefix's own dash to the trimming above: "++"
  // goes from "cli-tool-" to "cli-tool" and ends here.
  if (id == "cli-tool") return "cli-tool-unknown";
  return id;
}

CliSearchPath effective_path_entries(const Variables& variables) {
  CliSearchPath search;
  search.extra_bin_entries = path_env::discover_extra_bin_paths_with_env(variables);
  // Copied rather than moved, since the separate list is still needed to label a match as coming
  // from an extra bin folder. Pushing these first gives them precedence over the PATH.
  for (const auto& entry : search.extra_bin_entries) path_env::push_unique_path(search.entries, entry);
  for (auto& entry : path_env::env_path_entries(variables)) path_env::push_unique_path(search.entries, std::move(entry));
  return search;
}

CliExecutableResolution resolve_executable(std::string_view command, const Variables& variables,
                                           const std::optional<std::vector<std::string>>& managed_entries) {
  return resolve_executable_on(command, effective_path_entries(variables), managed_entries);
}

CliExecutableResolution resolve_executable_on(std::string_view command, const CliSearchPath& search,
                                              const std::optional<std::vector<std::string>>& managed_entries) {
  const std::string_view name = trim_text(command);
  CliExecutableResolution resolution;
  // Filled in before any return, so an empty command or a failed search still reports where it
  // would have looked.
  resolution.effective_path_preview = path_preview(search.entries);
  resolution.searched_path_entries_count = search.entries.size();
  if (name.empty()) return resolution;

  if (name.find_first_of("/\\") != std::string_view::npos) {
    // A path given explicitly is never looked up on the PATH; a relative one is taken
    // from this process's working folder.
    const fs::path explicit_path{std::string(name)};
    if (is_regular_file_path(explicit_path)) resolution.resolved_path = explicit_path;
    // Set even when the file does not exist, so an origin alone does not prove that something was
    // found; check the resolved path.
    resolution.resolved_from = CliResolvedFrom::explicit_path;
    return resolution;
  }

  // Folder order decides: the first match ends the search, and later copies of the same command
  // are not looked at.
  for (const auto& folder : search.entries) {
    fs::path candidate = fs::path(folder) / std::string(name);
    if (!is_regular_file_path(candidate)) continue;
    resolution.resolved_path = std::move(candidate);
    // The managed list only labels a match and adds no folder to the search. It is tested first,
    // so a folder that is both managed and an extra bin folder is reported as managed.
    if (managed_entries && contains(*managed_entries, folder)) {
      resolution.resolved_from = CliResolvedFrom::managed_environment;
    } else if (contains(search.extra_bin_entries, folder)) {
      resolution.resolved_from = CliResolvedFrom::extra_bin_path;
    } else {
      resolution.resolved_from = CliResolvedFrom::host_shell_path;
    }
    break;
  }
  return resolution;
}

std::optional<fs::path> find_executable(std::string_view command, const Variables& variables,
                                        const std::optional<std::vector<std::string>>& managed_entries) {
  return resolve_executable(command, variables, managed_entries).resolved_path;
}

std::optional<std::string> probe_version(const fs::path& program, std::chrono::milliseconds limit) {
  // The limit applies to each run, so a program silent on all three flags can take up to three
  // times as long. Output with only blank lines counts as no answer and moves on to the next flag.
  for (const char* flag : {"--version", "version", "-V"}) {
    const auto text = tool_probe::run_tool_probe(program, {flag}, limit);
    if (!text) continue;
    const auto line = tool_probe::first_non_blank_line(*text);
    if (line) return std::string(take_chars(*line, kVersionChars));
  }
  return std::nullopt;
}

// A steady clock is used so that changing the system time neither stretches nor shortens a
// detection.
Deadline detect_deadline_from_now() { return std::chrono::steady_clock::now() + kDetectOverallLimit; }

VersionProbe probe_version_until(const fs::path& program, Deadline deadline) {
  VersionProbe probe;
  for (const char* flag : {"--version", "version", "-V"}) {
    // Worked out again for each flag: with 5 s in total and 3 s used by "--version", the next flag
    // gets about 2 s.
    const auto limit = time_left(deadline);
    if (limit.count() == 0) {
      probe.timed_out = true;
      break;
    }
    const auto output = tool_probe::run_tool_probe_output(program, {flag}, limit);
    if (!output) continue;
    // The mark stays set while the other flags are tried and is cleared only when one of them
    // yields a version line.
    if (output->timed_out) probe.timed_out = true;
    // A tool that fails on the flag prints a usage line or a complaint, not its version.
    if (!output->succeeded()) continue;
    const auto line = tool_probe::first_non_blank_line(output->text);
    if (line) {
      probe.version = std::string(take_chars(*line, kVersionChars));
      probe.timed_out = false;
      break;
    }
  }
  return probe;
}

CliToolRecord detect_tool_with_managed_paths(std::string_view command, const Variables& variables,
                                             const std::optional<std::vector<std::string>>& managed_entries,
                                             bool probe_version_flag, std::optional<Deadline> deadline) {
  // Fixed before the folders are searched, so time spent on the disk counts against the version
  // runs.
  const Deadline until = deadline.value_or(detect_deadline_from_now());
  const CliExecutableResolution resolution = resolve_executable(command, variables, managed_entries);
  VersionProbe version;
  if (probe_version_flag && resolution.resolved_path) version = probe_version_until(*resolution.resolved_path, until);

  // The empty list is a placeholder: the resolution already holds the preview and the count, which
  // are copied in next.
  CliToolRecord record = base_record(command, {});
  record.effective_path_preview = resolution.effective_path_preview;
  record.searched_path_entries_count = resolution.searched_path_entries_count;
  if (resolution.resolved_path) record.resolved_path = utf8_lossy(resolution.resolved_path->native());
  record.resolved_from = resolution.resolved_from;
  // Health depends on the file alone. A program that gives no version is still "ready".
  record.health = resolution.resolved_path ? CliToolHealth::ready : CliToolHealth::missing;
  record.version = version.version;
  Json metadata = Json::object();
  if (version.timed_out && !record.version) metadata["versionProbeTimedOut"] = true;
  // Also false when no version was asked for or no program was found, so it does not by itself
  // mean that a run failed.
  metadata["versionProbeSucceeded"] = record.version.has_value();
  record.metadata = std::move(metadata);
  return record;
}

// Ends as "probe_unavailable" in four cases. Without a usable shell or with a refused command it
// is marked as skipped, with a reason; when the shell fails to start or runs out of time it is
// not, and the error text explains it.
CliShellResolveProbe probe_shell_resolution(std::string_view command, const Variables& variables,
                                            const std::optional<std::string>& shell_path,
                                            std::chrono::milliseconds limit) {
  CliShellResolveProbe probe;
  probe.command = std::string(trim_text(command));
  if (!shell_path || is_blank(*shell_path)) {
    probe.skipped = true;
    probe.skip_reason = "host shell path unavailable";
    probe.resolved_kind = CliShellResolvedKind::probe_unavailable;
    return probe;
  }
  probe.shell_path = std::string(trim_text(*shell_path));
  if (!is_shell_safe_command(probe.command)) {
    probe.skipped = true;
    probe.skip_reason = "command is not safe for shell-native resolution probe";
    probe.resolved_kind = CliShellResolvedKind::probe_unavailable;
    return probe;
  }

  platform::process::ProcessOptions options;
  // After "-c" and the script, the shell takes the next argument as $0 and the one after as $1.
  // The "_" fills $0 so that the command lands in $1, where the script reads it.
  options.argv = {*probe.shell_path, "-lc", std::string(kShellResolveScript), "_", probe.command};
  // Clearing first means the shell sees only the given variables and nothing inherited from this
  // process.
  options.clear_env = true;
  options.env.assign(variables.begin(), variables.end());
  options.timeout = limit;
  auto output = platform::process::run_process(options);
  if (!output) {
    probe.resolved_kind = CliShellResolvedKind::probe_unavailable;
    probe.stderr_text = output.error().message();
    return probe;
  }
  probe.stdout_text = utf8_lossy(output->stdout_text);
  probe.stderr_text = utf8_lossy(output->stderr_text);
  if (output->timed_out) {
    // A profile that never finishes gives no answer worth judging.
    probe.resolved_kind = CliShellResolvedKind::probe_unavailable;
    if (!probe.stderr_text.empty() && !probe.stderr_text.ends_with('\n')) probe.stderr_text += '\n';
    probe.stderr_text += "host shell probe timed out";
    return probe;
  }
  // A signal leaves the exit code null. The output is judged whatever the exit status, because the
  // printed line is what names the command.
  if (output->status.signal == 0) probe.exit_code = output->status.code;
  judge_shell_answer(probe);
  return probe;
}

CliToolRecord detect_tool_with_shell_probe(std::string_view command, const Variables& variables,
                                           const std::optional<std::vector<std::string>>& managed_entries,
                                           bool probe_version_flag, const std::optional<std::string>& shell_path,
                                           std::optional<Deadline> deadline) {
  // Settled once here and passed on, so the path scan, the shell lookup and a second version probe
  // all draw on the same budget.
  const Deadline until = deadline.value_or(detect_deadline_from_now());
  CliToolRecord record = detect_tool_with_managed_paths(command, variables, managed_entries, probe_version_flag, until);
  // Read now because the scan's metadata is replaced as a whole at the end; a missing key counts
  // as false.
  const bool version_timed_out = record.metadata && record.metadata->value("versionProbeTimedOut", false);
  Json path_scan = Json::object();
  path_scan["resolvedFrom"] =
      record.resolved_from ? Json(std::string(types::as_str(*record.resolved_from))) : Json(nullptr);
  // Saved before the shell's answer can overwrite the record, so the metadata still shows what the
  // scan alone found.
  path_scan["resolvedPath"] = optional_text(record.resolved_path);

  // With the default 5 s deadline the time left is the tighter bound; the 15 s limit matters only
  // when the caller gives a later one.
  const CliShellResolveProbe probe =
      probe_shell_resolution(command, variables, shell_path, std::min(kShellProbeLimit, time_left(until)));
  bool timed_out = version_timed_out;
  // The shell is asked even when the scan succeeded, but then its answer is only recorded. A
  // differing path there does not change the record.
  if (probe.resolved_path && record.health != CliToolHealth::ready) {
    record.health = CliToolHealth::ready;
    record.resolved_path = probe.resolved_path;
    record.resolved_from = CliResolvedFrom::host_shell_path;
    if (probe_version_flag) {
      const VersionProbe version = probe_version_until(fs::path(*probe.resolved_path), until);
      record.version = version.version;
      timed_out = version.timed_out && !version.version;
    }
  }
  Json metadata = Json::object();
  if (timed_out) metadata["versionProbeTimedOut"] = true;
  metadata["pathScan"] = std::move(path_scan);
  metadata["shellResolveProbe"] = probe.to_json();
  metadata["versionProbeSucceeded"] = record.version.has_value();
  record.metadata = std::move(metadata);
  return record;
}

std::vector<CliToolRecord> discover_all_commands(const Variables& variables, const std::optional<std::string>& query,
                                                 std::size_t limit) {
  const std::string filter = query ? ascii_lower(trim_text(*query)) : std::string();
  const CliSearchPath search = effective_path_entries(variables);
  // A limit of 0 becomes 1, 40 stays 40 and 2000 becomes 500.
  const std::size_t cap = limit == 0 ? 1 : std::min(limit, kDiscoveryCap);

  std::vector<CliToolRecord> found;
  // Shared by all folders, so the earliest folder offering a name wins, as in a lookup by name.
  std::set<std::string> seen;
  for (const auto& folder : search.entries) {
    std::error_code error;
    fs::directory_iterator entries(fs::path(folder), error);
    // A missing or unreadable folder is passed over, and the rest of the list is still searched.
    if (error) continue;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const fs::path path = entries->path();
      std::error_code status_error;
      const fs::file_status status = fs::status(path, status_error);
      if (status_error || !fs::is_regular_file(status)) continue;
      constexpr auto kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      // One execute bit for owner, group or others is enough; whether the current user may run the
      // file is not tested.
      if ((status.permissions() & kAnyExecute) == fs::perms::none) continue;
      const std::string file_name = path.filename().native();
      if (!is_valid_utf8(file_name)) continue;
      const std::string name(trim_text(file_name));
      if (name.empty()) continue;
      // Both sides are lower-cased and a match anywhere in the name will do, so "PY" finds
      // "python3". A blank query filters nothing.
      if (!filter.empty() && ascii_lower(name).find(filter) == std::string::npos) continue;
      // Comes after the other checks, so a file without execute permission in an early folder does
      // not hide a runnable one of the same name further on.
      if (!seen.insert(name).second) continue;

      CliToolRecord record = base_record(name, search.entries);
      record.resolved_path = utf8_lossy(path.native());
      record.resolved_from =
          contains(search.extra_bin_entries, folder) ? CliResolvedFrom::extra_bin_path : CliResolvedFrom::host_shell_path;
      record.health = CliToolHealth::ready;
      // Discovery runs no program, so false here means the version was never asked for.
      record.metadata = Json{{"discoveredBy", "path-enumeration"}, {"versionProbeSucceeded", false}};
      found.push_back(std::move(record));
      // Within a folder the files come in whatever order the system lists them, so which ones
      // survive the cut is not alphabetical.
      if (found.size() >= cap) return found;
    }
  }
  return found;
}

types::CliRuntimeInventory detect_runtime_inventory(const Variables& variables) {
  // The folders are found once for all six programs: finding them looks at a dozen
  // folders on disk, which was most of resolving an environment for each command.
  const CliSearchPath search = effective_path_entries(variables);
  // Keeps only the path and drops its origin, so no managed folders are needed. A program that is
  // not found leaves its field empty.
  const auto locate = [&](std::string_view program) -> std::optional<std::string> {
    const auto path = resolve_executable_on(program, search, std::nullopt).resolved_path;
    if (!path) return std::nullopt;
    return utf8_lossy(path->native());
  };
  types::CliRuntimeInventory inventory;
  inventory.node = locate("node");
  inventory.python = locate("python3");
  inventory.uv = locate("uv");
  inventory.pnpm = locate("pnpm");
  inventory.cargo = locate("cargo");
  inventory.go = locate("go");
  return inventory;
}

}  // namespace vantor::cli_runtime::detector
