#include "tools/shell/shell_tool.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/tool_call_records.h"
#include "cli_runtime/events.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"
#include "runtime/approval_runtime.h"
#include "tools/workspace_tool_paths.h"
#include "tools/compat/app_cli_aliases.h"
#include "tools/shell/verification_list.h"

namespace vantor::tools::shell {
namespace {

namespace cli = ::vantor::cli_runtime;
using cli::types::CliExecutionRecord;
using cli::types::CliExecutionSnapshot;
using cli::types::CliExecutionStatus;

Json exit_code_value(const CliExecutionRecord& record) {
  return record.exit_code ? Json(*record.exit_code) : Json(nullptr);
}

// The keys a poll and a finished run share.
Json outcome_object(const CliExecutionSnapshot& snapshot) {
  return Json{{"ok", true},
              {"status", std::string(cli::types::as_str(snapshot.execution.status))},
              {"exitCode", exit_code_value(snapshot.execution)},
              {"executionId", snapshot.execution.id},
              {"stdout", snapshot.stdout_tail},
              {"stderr", snapshot.stderr_tail},
              {"verifications", verification_list(snapshot.verifications)}};
}

Json escalation_id_value(const CliExecutionRecord& record) {
  if (!record.metadata) return nullptr;
  const Json* id = json_member(&*record.metadata, "escalationId");
  return id && id->is_string() ? *id : Json(nullptr);
}

Result<Json> poll_execution(const ::vantor::state::AppHandle& app, AppState& state, const std::string& execution_id,
                            std::size_t tail_chars) {
  // A background run whose process has just ended is finalized here rather than on the
  // reaper's next round, so the poll sees its final state. A failure to do so leaves the
  // stored record as it was; the reaper reports it and the snapshot still tells the truth.
  (void)cli::executor::refresh_cli_execution(app, execution_id);
  auto snapshot = cli::process_store::load_cli_execution_snapshot(state, execution_id, tail_chars);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (!*snapshot) return fail(fmt::format("execution not found: {}", execution_id));
  if ((*snapshot)->execution.status == CliExecutionStatus::running) {
    return Json{{"ok", true},
                {"status", "running"},
                {"executionId", (*snapshot)->execution.id},
                {"message", kShellStillRunningMessage}};
  }
  return outcome_object(**snapshot);
}

// The working folder: "cwd" when it is a string, else the workspace root. The root is
// resolved in both cases, so a session without a usable workspace cannot run commands.
Result<std::filesystem::path> resolve_shell_cwd(AppState& state, std::optional<std::string_view> session_id,
                                                const Json& arguments) {
  std::optional<std::filesystem::path> requested;
  if (const Json* cwd = json_member(&arguments, "cwd"); cwd && cwd->is_string()) {
    auto resolved = tools::resolve_workspace_tool_path_for_session(
        state, session_id, cwd->get_ref<const std::string&>());
    if (!resolved) return fail(std::move(resolved.error()));
    requested = std::move(*resolved);
  }
  auto root = tools::resolve_workspace_tool_path_for_session(state, session_id, ".");
  if (!root) return fail(std::move(root.error()));
  return requested ? std::move(*requested) : std::move(*root);
}

enum class EscalationAnswer { approved, denied, stopped };

// How often a command held for the user looks at its execution and its stop flag.
constexpr std::chrono::milliseconds kEscalationPollInterval{200};
constexpr std::string_view kWithdrawnNote = "the turn stopped before the user answered";

// Waits until the user answers the escalation that holds `execution_id` (the answer
// moves the execution on: pending when approved, cancelled when denied) or the turn is
// stopped. A stopped wait withdraws the request, announced as any denial is, so the
// page does not keep offering an approval that nothing would run.
Result<EscalationAnswer> wait_for_escalation_answer(const ::vantor::state::AppHandle& app, AppState& state,
                                                    const std::string& execution_id,
                                                    const std::string& escalation_id, const base::StopFlag& stop) {
  while (true) {
    auto stored = cli::process_store::find_cli_execution(state, execution_id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return EscalationAnswer::stopped;
    const CliExecutionStatus status = (*stored)->status;
    if (status == CliExecutionStatus::cancelled) return EscalationAnswer::denied;
    if (status != CliExecutionStatus::awaiting_escalation) return EscalationAnswer::approved;
    if (stop.wait_for(kEscalationPollInterval) && !base::process_stop_flag().stop_requested()) continue;
    if (escalation_id.empty()) return EscalationAnswer::stopped;
    auto withdrawn = cli::policy::resolve_cli_escalation_inner(state, escalation_id, false, std::nullopt,
                                                               std::string(kWithdrawnNote));
    if (!withdrawn) return fail(std::move(withdrawn.error()));
    if (!withdrawn->changed) continue;  // the user answered first: that answer counts
    cli::events::emit_cli_escalation_resolved(app, withdrawn->execution, withdrawn->escalation);
    return EscalationAnswer::stopped;
  }
}

Json held_for_approval(const CliExecutionRecord& record, const std::string& command, const std::string& cwd) {
  return Json{{"ok", true},
              {"status", "awaiting_escalation"},
              {"executionId", record.id},
              {"command", command},
              {"cwd", cwd},
              {"escalationId", escalation_id_value(record)},
              {"message", kShellApprovalMessage}};
}

}  // namespace

std::size_t shell_tail_chars(const Json& arguments) {
  const auto requested = payload_count(arguments, "maxChars");
  if (!requested) return kDefaultShellTailChars;
  return std::clamp(*requested, kMinShellTailChars, kMaxShellTailChars);
}

Result<Json> execute_shell(const Json& arguments, const ::vantor::state::AppHandle& app, AppState& state,
                           std::optional<std::string_view> session_id, std::optional<std::string_view> call_id,
                           std::optional<base::StopFlag> stop) {
  const std::size_t tail_chars = shell_tail_chars(arguments);
  if (auto execution_id = payload_string(arguments, "executionId")) {
    return poll_execution(app, state, *execution_id, tail_chars);
  }

  const auto command = payload_string(arguments, "command");
  if (!command) return fail("command is required");

  auto cwd = resolve_shell_cwd(state, session_id, arguments);
  if (!cwd) return fail(std::move(cwd.error()));
  const std::string cwd_text = cwd->string();

  const Json* use_pty_value = json_member(&arguments, "usePty");
  const bool use_pty = use_pty_value && use_pty_value->is_boolean() && use_pty_value->get<bool>();

  auto words = compat::split_command_words(*command);
  if (!words) return fail("missing closing quote");
  if (words->empty()) return fail("command is empty");

  cli::types::CliExecuteRequest request;
  request.argv = std::move(*words);
  if (session_id) request.session_id = std::string(*session_id);
  if (call_id) request.tool_id = std::string(*call_id);
  request.cwd = cwd_text;
  request.use_pty = use_pty;
  request.stop = stop;  // kept here too: a held command waits on it

  // Kept for the run after an approval: the same command in the same place.
  const cli::types::CliExecuteRequest again = request;
  auto record = cli::executor::execute_cli_command(app, state, std::move(request));
  if (!record) return fail(std::move(record.error()));
  if (record->status == CliExecutionStatus::cancelled) return fail(std::string(kShellCancelledMessage));

  if (record->status == CliExecutionStatus::awaiting_escalation) {
    // Without a turn to hold, or in a run nobody watches, the model is told to ask again
    // once the user approved.
    if (!stop || base::running_unattended()) return held_for_approval(*record, *command, cwd_text);
    const Json escalation = escalation_id_value(*record);
    if (session_id && call_id) {
      chat_turn::record_tool_call_held(state, *session_id, *call_id, "shell", arguments,
                            Json{{"approvalKind", "cli"},
                                 {"command", *command},
                                 {"escalationId", escalation},
                                 {"executionId", record->id},
                                 {"status", "waiting-approval"}});
    }
    auto answer = wait_for_escalation_answer(app, state, record->id,
                                             escalation.is_string() ? escalation.get<std::string>() : "", *stop);
    if (!answer) return fail(std::move(answer.error()));
    namespace approvals = runtime::approval_runtime;
    if (*answer == EscalationAnswer::stopped) return fail(approvals::runtime_approval_lapsed_error("shell"));
    if (*answer == EscalationAnswer::denied) return fail(approvals::runtime_approval_denied_error("shell"));
    // Approved: the command runs now, through the approval just given, and its outcome
    // is this call's result.
    record = cli::executor::execute_cli_command(app, state, again);
    if (!record) return fail(std::move(record.error()));
    if (record->status == CliExecutionStatus::cancelled) return fail(std::string(kShellCancelledMessage));
    if (record->status == CliExecutionStatus::awaiting_escalation) {
      return held_for_approval(*record, *command, cwd_text);
    }
  }
  if (record->status == CliExecutionStatus::running) {
    return Json{{"ok", true},
                {"status", "running"},
                {"executionId", record->id},
                {"command", *command},
                {"cwd", cwd_text},
                {"message", kShellBackgroundMessage}};
  }

  auto snapshot = cli::process_store::load_cli_execution_snapshot(state, record->id, tail_chars);
  if (!snapshot) return fail(std::move(snapshot.error()));
  CliExecutionSnapshot finished;
  if (*snapshot) {
    finished = std::move(**snapshot);
  } else {
    finished.execution = std::move(*record);
  }
  Json answer = outcome_object(finished);
  answer["command"] = *command;
  answer["cwd"] = cwd_text;
  return answer;
}

}  // namespace vantor::tools::shell
