#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/request_records.h"
#include "platform/process.h"
#include "platform/sandbox_watch.h"

// How one execution is confined and how its child is started.
//
// Outside the unrestricted mode a command runs under bubblewrap ("bwrap"): it sees the
// system folders and its program's own folders read-only, may read and write its
// environment's root, the workspace that environment serves, its working folder and
// the paths it was granted, and has no network unless it was granted the network or
// names a web address. The app's own programs that work on documents (a request with
// `confinement`) run under bwrap in every mode, with only their output folders
// writable and no network. When bwrap is missing the launch is refused rather than run
// unconfined.
namespace vantor::cli_runtime::sandbox {

// The backend names launch rules carry.
inline constexpr char kBackendBwrap[] = "bwrap";  // confined by bubblewrap
inline constexpr char kBackendPolicy[] = "policy";  // bwrap was missing when the rules were made
inline constexpr char kBackendNone[] = "none";      // the unrestricted mode

struct CliSandboxSpec {
  std::string backend;  // kBackendBwrap, kBackendPolicy or kBackendNone
  std::string mode;     // the execution mode's name
  std::string root_path;
  std::vector<std::string> allow_read_paths;   // ascending, without repeats
  std::vector<std::string> allow_write_paths;  // ascending, without repeats
  // Folders inside the writable ones that commands may only read: the workspace's
  // skills folder, whose files the model takes as instructions (made before the run
  // when missing, so one the user adds later is covered as well).
  std::vector<std::string> read_only_paths;
  bool allow_network = false;
  std::optional<Json> metadata;  // {environmentScope, taskId, usePty}
  // What a confined command may use; not part of `sandbox_metadata`, so launch rules read
  // back from a record have the defaults.
  platform::sandbox_watch::SandboxLimits limits;
};

// The program, arguments and complete environment a child is started with.
struct CliLaunchPlan {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Files the child must find open (bwrap's socket filter); the plan keeps them open.
  std::vector<platform::process::InheritedFile> inherited_files;
  // Where bwrap reports the sandbox it started (see ProcessOptions::started_process_report).
  platform::process::SharedFd started_process_report;
  // A confined command: its watch (which limit, if any, ended it) and bwrap's report of
  // how it ended (platform::sandbox_launch::reported_command_exit once bwrap is gone).
  std::shared_ptr<platform::sandbox_watch::SandboxWatch> watch;
  platform::process::SharedFd status_report;
  // Set when bwrap starts as an unprivileged account (see ConfinedLaunch).
  std::function<Result<void>()> prepare_starting_thread;
  // A confined command is started under a keeper that ends it with this program, and
  // holds this open until then (see ConfinedLaunch::go_hold).
  bool end_with_program = false;
  platform::process::SharedFd go_hold;
};

// Plain data: looks at the file system (the program's folders, a script's interpreter)
// but never fails and changes nothing. `env` serves only to find the program: it is
// the environment before the request's own variables, so a PATH the request names
// opens nothing to the command.
CliSandboxSpec build_cli_sandbox_spec(const types::CliExecuteRequest& request,
                                      const types::CliEnvironmentRecord& environment,
                                      const std::filesystem::path& cwd,
                                      const std::map<std::string, std::string>& env,
                                      const types::CliPermissionGrantSet& granted);

// {allowNetwork, allowReadPaths, allowWritePaths, backend, metadata, mode, readOnlyPaths, rootPath};
// readOnlyPaths may be missing from an older record.
Json sandbox_metadata(const CliSandboxSpec& launch_rules);
// The launch rules `sandbox_metadata` described; nothing when the value is not such a
// description.
std::optional<CliSandboxSpec> launch_rules_from_metadata(const Json& value);

// The text a confined launch fails with when bwrap cannot be found.
inline constexpr char kSandboxUnavailableError[] =
    "cli sandbox unavailable: bwrap (bubblewrap) was not found on PATH; install bubblewrap or set the "
    "execution mode to unrestricted";
// The same for the app's own confined programs, which no execution mode sets free.
inline constexpr char kAppProgramSandboxUnavailableError[] =
    "cli sandbox unavailable: bwrap (bubblewrap) was not found on PATH; install bubblewrap: the app runs ffmpeg "
    "and the video render on documents only confined";

// With backend "none" the command itself with its arguments and a copy of the
// variables. Otherwise the command under bwrap, confined by the rules (the system
// folders, their root and read list read-only, the write list writable, the network
// only when allowed, and then no Unix socket made: see
// platform::sandbox_launch::unix_socket_filter), held to the rules' limits, starting in
// `cwd` when given. The folders of the PATH of `env` are not opened: a PATH is the
// caller's to name, the folders a command may read are not.
// kSandboxUnavailableError when bwrap is missing now, the text of
// platform::sandbox_launch::confinement_available when it cannot confine here, and the
// start error a direct start would give when the program cannot be found (on the PATH
// of `env`, else of this process). "cli execute requires argv[0]" for an empty
// argument vector, before anything else.
// A write path that does not exist yet (an approved new file outside the workspace) is
// created first, empty, when its folder exists (as a folder for `mkdir`), so that the
// path alone is bound writable rather than left out or its whole folder opened.
Result<CliLaunchPlan> prepare_cli_launch(const CliSandboxSpec& launch_rules,
                                         const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env,
                                         const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The exit status of a command started from these launch rules. Under bwrap a command
// ended by a signal is reported with the exit code 128 + its number; that code is read
// as the signal again, so a killed command has no exit code whether confined or not.
platform::process::ExitStatus command_exit_status(const CliSandboxSpec& launch_rules,
                                                 platform::process::ExitStatus status);

// Whether the confinement program (bwrap) can be found on this process's PATH; asked
// again at every build and every launch.
bool macos_sandbox_available();

// The folders a program needs to run (its folder, its real folder behind links, its
// Homebrew keg and Node package, and up to `depth` script interpreters), appended to
// `paths` without repeats. The program is one this program found (on a PATH it trusts,
// or its own). Only an executable file has a closure. A program reached through a link
// that lies inside `writable` (real paths of what commands may change) and leads out of
// it has none; a script inside `writable` is the workspace's own, so an interpreter its
// first line names by path is not followed, only one it names to be looked up on PATH.
void push_tool_closure(std::vector<std::string>& paths, const std::filesystem::path& program,
                       const std::map<std::string, std::string>& env, int depth,
                       const std::vector<std::string>& writable = {});
// The tool closure (depth 2) of a command's program looked up on the PATH of `env`.
// A first word that holds a folder separator is a path the command line names: it has
// a closure only when `named_by_app` (the app's own programs), since what lies behind
// it is for the command line to reach only where the sandbox already lets it read.
std::vector<std::string> command_tool_closure(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& writable = {},
                                              bool named_by_app = false);
// For a path inside a Homebrew "Cellar" (…/Cellar/name/version/…): the prefix's Cellar,
// opt, lib and etc folders and the keg's lib, Frameworks and share folders that exist.
void push_homebrew_runtime_roots(std::vector<std::string>& paths, const std::filesystem::path& path);
// For a path inside node_modules: that node_modules folder and the package folder
// (scope included); for a program in a "bin" folder: the sibling lib/node_modules when
// it exists.
void push_node_package_roots(std::vector<std::string>& paths, const std::filesystem::path& path);

}  // namespace vantor::cli_runtime::sandbox
