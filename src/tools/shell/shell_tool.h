#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

// The internal tool "shell": the model runs one host command through the CLI runtime
// (its approval policy, confinement and execution records) or polls one it started
// earlier. The tool keeps nothing of its own; executions, their logs and escalation
// requests belong to the CLI runtime.
//
// The command text is split into words as a POSIX shell splits them and is never given
// to a shell: pipes, redirections, substitutions and globs reach the program as literal
// words.
namespace vantor::tools::shell {

// Characters of each output tail when "maxChars" is missing or not a non-negative integer.
inline constexpr std::size_t kDefaultShellTailChars = 8000;
inline constexpr std::size_t kMinShellTailChars = 200;
inline constexpr std::size_t kMaxShellTailChars = 40000;

// What the model is told when a command held for the user's approval cannot wait for
// the answer. The model may not approve its own escalation; the user does, in the app.
inline constexpr std::string_view kShellApprovalMessage =
    "This command requires the user's approval and did not run. Tell the user to approve or deny it in "
    "the app; once it is approved, run the same command again.";
inline constexpr std::string_view kShellStillRunningMessage =
    "Command is still running. Poll again with shell(executionId=<id>).";
inline constexpr std::string_view kShellCancelledMessage = "Command was cancelled and stopped.";
inline constexpr std::string_view kShellBackgroundMessage =
    "Command is running in the background. Use shell(executionId=<id>) to poll for results.";

// The tail length the arguments ask for: a non-negative integer "maxChars" clamped to
// 200..40000, anything else 8000.
std::size_t shell_tail_chars(const Json& arguments);

// Runs or polls one command and answers the tool's JSON object. With a non-blank
// "executionId" it polls that execution; otherwise it runs "command" in "cwd" (inside
// the session's workspace, its root by default), in the background when "usePty" is
// true. A requested `stop` (the turn was cancelled) kills a foreground command's whole
// process group at once and fails with kShellCancelledMessage. A command the policy
// holds for the user's approval waits, when there is a `stop` (a turn the user
// watches), for the answer: approved, it runs and its outcome is the answer; denied, it
// fails with the approval runtime's APPROVAL_DENIED envelope; stopped first, the
// request is withdrawn and it fails with the APPROVAL_LAPSED envelope. The waiting call
// is kept in the session meanwhile. Without a `stop` the held command is answered at
// once with kShellApprovalMessage. Fails with "command is
// required", "command is empty", "missing closing quote", "execution not found: <id>",
// or the path resolver's, the CLI runtime's or the snapshot loader's text.
Result<Json> execute_shell(const Json& arguments, const ::vantor::state::AppHandle& app,
                           AppState& state, std::optional<std::string_view> session_id,
                           std::optional<std::string_view> call_id,
                           std::optional<base::StopFlag> stop = std::nullopt);

}  // namespace vantor::tools::shell
