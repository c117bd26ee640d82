#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/sandbox.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Command executions the CLI runtime starts, watches and records.
//
// A command runs from its argument vector (never through a shell) in a managed
// environment, with standard input closed and both outputs written to two log files
// beside the store ("cli-runtime/logs/<id>.stdout.log" and ".stderr.log"). A foreground
// run blocks its caller until the process ends or its time limit passes (then its whole
// process group is killed); a background run (`usePty`) is watched by two reader
// threads and a reaper that polls every 100 ms, and can be cancelled. Every step is
// announced as a "runtime:cli-" event.
namespace vantor::cli_runtime::executor {

// A long limit for the app's own media steps that name one (a slow conversion); a
// command whose request names no limit has the configured one below.
inline constexpr std::chrono::milliseconds kDefaultForegroundTimeLimit = std::chrono::hours(3);

// The settings that bound every command a request sets no limit for, each a positive
// whole number; a missing or unusable value means the default.
// Wall time of one run, foreground or background, in seconds (at most a week).
inline constexpr char kTimeLimitSetting[] = "cli_runtime_time_limit_seconds";
inline constexpr std::chrono::seconds kDefaultTimeLimit{600};
// Processes a confined command may have at once (threads count too where a cgroup holds it).
inline constexpr char kProcessLimitSetting[] = "cli_runtime_process_limit";
// Memory a confined command may hold, all its processes and temporary files each, in MiB.
inline constexpr char kMemoryLimitSetting[] = "cli_runtime_memory_limit_mb";
// The largest file a confined command may write, in MiB.
inline constexpr char kWriteLimitSetting[] = "cli_runtime_write_limit_mb";

// What a foreground run captured.
struct CliCapturedOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<std::int32_t> exit_code;  // absent when a signal ended the process
  bool timed_out = false;                 // the time limit passed and the group was killed
  bool cancelled = false;                 // a stop request or the program's exit killed the group
  // A limit of the sandbox that ended the command (see platform::sandbox_watch).
  platform::sandbox_watch::LimitBreach limit_breach = platform::sandbox_watch::LimitBreach::none;
};

// Resolves the environment, records the execution and runs it (or holds it for the
// user's approval). Answers the record as last stored: awaiting_escalation (nothing
// ran), running (a background run started), completed or failed (a foreground run
// ended; a failed verification shows only in `verificationStatus`), or cancelled (the
// request's stop or the program's exit ended a foreground run).
Result<types::CliExecutionRecord> execute_cli_command(const state::AppHandle& app, AppState& state,
                                                      types::CliExecuteRequest request);

// Finalizes a background execution whose process has ended: answers the final record
// to the one caller that finalized it, nothing while it runs, when it is not
// registered or when another caller finalized it first.
Result<std::optional<types::CliExecutionRecord>> refresh_cli_execution(const state::AppHandle& app,
                                                                       std::string_view execution_id);

// Runs the command to its end and answers its snapshot (log tails cut to `tail_limit`
// characters), or the reason it did not succeed: the start error, "cli execution
// requires escalation before it can continue", or the failure summary of a failed,
// cancelled or unverified run. A background run is waited for as long as the request's
// time limit, then cancelled; a requested stop or the program's exit cancels it at once.
Result<types::CliExecutionSnapshot> run_managed_cli_command(const state::AppHandle& app, AppState& state,
                                                            const types::CliExecuteRequest& request,
                                                            std::size_t tail_limit);

// Stops a registered background run, or withdraws an execution that has not started;
// a finished execution is answered unchanged. "cli execution not found: <id>";
// "cli execution is not registered as a cancellable background task" for a running
// execution this program does not watch (a foreground run).
Result<types::CliExecutionRecord> cancel_cli_execution(const state::AppHandle& app, AppState& state,
                                                       std::string_view execution_id);

// The number of background executions being watched.
Result<std::size_t> active_background_execution_count();

// Runs the command in the foreground and captures both outputs whole, for callers
// whose commands print little; an execution streams its output to bounded logs instead. A requested
// `stop`, like the program's shutdown, kills its process group at once.
Result<CliCapturedOutput> run_local_command_capture(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd,
                                                    const std::map<std::string, std::string>& env,
                                                    const sandbox::CliSandboxSpec& launch_rules,
                                                    std::chrono::milliseconds time_limit,
                                                    std::optional<base::StopFlag> stop = std::nullopt);

// At the program's exit: kills the process group of every watched background run, so
// no command this program started outlives it. Their records stay as stored.
void end_background_executions();

// Output text cut into chunks: a chunk ends after a line feed or at 500 characters;
// no empty chunks.
std::vector<std::string> split_log_chunks(std::string_view text);

// One line saying why an execution did not succeed.
std::string execution_failure_summary(const types::CliExecutionSnapshot& snapshot);

}  // namespace vantor::cli_runtime::executor
