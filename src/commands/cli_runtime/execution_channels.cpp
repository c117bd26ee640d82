#include "commands/cli_runtime/execution_channels.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/payload.h"
#include "cli_runtime/events.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/verify.h"
#include "commands/cli_runtime/ipc_form.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"

namespace vantor::commands::cli_runtime {
namespace {

// "cli-runtime:cancel-execution": only "executionId", a cancel names its execution plainly;
// a value that is no text names none.
struct CancelRequest {
  std::optional<std::string> execution_id;
};

}  // namespace
}  // namespace vantor::commands::cli_runtime

namespace vantor {

VANTOR_RECORD(commands::cli_runtime::CancelRequest, "CliCancelExecutionRequest",
    optional("executionId", &R::execution_id));

}  // namespace vantor

namespace vantor::commands::cli_runtime {

namespace {

namespace types = vantor::cli_runtime::types;
namespace events = vantor::cli_runtime::events;

// The status-event texts of a resolved escalation request. A denial always announces
// the fixed text, whatever note the user gave.
constexpr std::string_view kApprovedStatusText = "cli escalation approved; rerun execute to continue";
constexpr std::string_view kDeniedText = "cli escalation denied by user";

// Announces a resolution that this call made; one that was already resolved stays
// silent so two answers to the same request announce it once.
void announce_resolution(const state::AppHandle& app, const vantor::cli_runtime::policy::CliEscalationResolution& resolution,
                         std::string_view status_text) {
  if (!resolution.changed) return;
  if (resolution.execution) events::emit_cli_execution_status(app, *resolution.execution, status_text);
  events::emit_cli_escalation_resolved(app, resolution.execution, resolution.escalation);
}

// The user's answer to an escalation is on disk before it is told: when the store cannot
// be saved (a full disk) the request and its execution are put back as they were and the
// answer is refused, rather than told resolved and lost at the next start.
template <class Resolve>
Result<vantor::cli_runtime::policy::CliEscalationResolution> saved_resolution(AppState& state,
                                                                             const std::string& escalation_id,
                                                                             Resolve&& resolve) {
  using types::CliEscalationRequestRecord;
  using types::CliExecutionRecord;
  struct Before {
    std::optional<CliEscalationRequestRecord> escalation;
    std::optional<CliExecutionRecord> execution;
  };
  auto before = persistence::with_store(state, [&](const store::AppStore& store) {
    Before found;
    for (const auto& escalation : store.cli_escalations) {
      if (escalation.id != escalation_id) continue;
      found.escalation = escalation;
      for (const auto& execution : store.cli_executions) {
        if (execution.id == escalation.execution_id) found.execution = execution;
      }
      break;
    }
    return found;
  });
  if (!before) return fail(before.error());
  auto resolution = resolve();
  if (!resolution || !resolution->changed || !before->escalation) return resolution;
  auto saved = persistence::persist_store_now(state);
  if (saved) return resolution;
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& escalation : store.cli_escalations) {
      if (escalation.id == escalation_id) escalation = *before->escalation;
    }
    if (!before->execution) return;
    for (auto& execution : store.cli_executions) {
      if (execution.id == before->execution->id) execution = *before->execution;
    }
  });
  return fail(std::move(saved.error()));
}

Json escalation_answer(const vantor::cli_runtime::policy::CliEscalationResolution& resolution) {
  Json answer = Json::object();
  answer["success"] = true;
  answer["escalation"] = record_io::to_value(resolution.escalation);
  answer["execution"] = resolution.execution ? record_io::to_value(*resolution.execution) : Json(nullptr);
  return normalize_cli_runtime_output_with_key(std::nullopt, std::move(answer));
}

}  // namespace

Result<Json> cancel_execution_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_payload_request<CancelRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  const auto execution_id = normalize_optional_string(std::move(request->execution_id));
  if (!execution_id) return fail("executionId is required");
  auto record = vantor::cli_runtime::executor::cancel_cli_execution(app, state, *execution_id);
  if (!record) return fail(std::move(record.error()));
  Json answer = Json::object();
  answer["success"] = true;
  answer["supported"] = true;
  answer["executionId"] = *execution_id;
  answer["status"] = cli_runtime_execution_status_label(record->status);
  answer["execution"] = record_io::to_value(*record);
  return normalize_cli_runtime_output_with_key(std::nullopt, std::move(answer));
}

Result<Json> verify_execution_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = read_cli_runtime_request<types::CliVerifyExecutionRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  auto found = vantor::cli_runtime::process_store::find_cli_execution(state, request->execution_id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail("cli execution not found: " + request->execution_id);
  // The verdict is on disk before it is told; when the store cannot be saved the run's
  // earlier verdict is put back and the check refused.
  const types::CliExecutionRecord before = **found;
  auto verdicts_before = persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<types::CliVerificationRecord> kept;
    for (const auto& record : store.cli_verifications) {
      if (record.execution_id == before.id) kept.push_back(record);
    }
    return kept;
  });
  if (!verdicts_before) return fail(std::move(verdicts_before.error()));
  auto outcome = vantor::cli_runtime::verify::run_cli_verification(state, std::move(**found), request->rules);
  if (!outcome) return fail(std::move(outcome.error()));
  if (auto saved = persistence::persist_store_now(state); !saved) {
    (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (auto& execution : store.cli_executions) {
        if (execution.id == before.id) execution = before;
      }
      auto& verdicts = store.cli_verifications;
      std::erase_if(verdicts, [&](const types::CliVerificationRecord& record) { return record.execution_id == before.id; });
      verdicts.insert(verdicts.end(), verdicts_before->begin(), verdicts_before->end());
      std::stable_sort(verdicts.begin(), verdicts.end(),
                       [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
    });
    return fail(std::move(saved.error()));
  }
  events::emit_cli_verification_finished(app, outcome->execution, outcome->summary);

  types::CliVerifyResult result;
  result.status = outcome->execution.verification_status;
  // A run without rules is skipped, which is no failure.
  result.success = result.status != types::CliVerificationStatus::failed;
  result.execution_id = outcome->execution.id;
  result.summary = std::move(outcome->summary);
  result.verifications = std::move(outcome->verifications);
  result.execution = std::move(outcome->execution);
  return normalize_cli_runtime_output_with_key(std::nullopt, record_io::to_value(result));
}

Result<Json> approve_escalation_value(const state::AppHandle& app, AppState& state, const Json& payload,
                                      CliChannelCaller caller) {
  // The agent reaches this channel through its in-app command line; an approval it
  // could give itself would make the escalation meaningless.
  if (caller == CliChannelCaller::agent) return fail(kNeedsTheUser);
  auto request = read_cli_runtime_request<types::CliApproveEscalationRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  auto resolution = saved_resolution(state, request->escalation_id,
                                     [&] { return vantor::cli_runtime::policy::approve_cli_escalation(state, *request); });
  if (!resolution) return fail(std::move(resolution.error()));
  announce_resolution(app, *resolution, kApprovedStatusText);
  return escalation_answer(*resolution);
}

Result<Json> deny_escalation_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = read_cli_runtime_request<types::CliDenyEscalationRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  // The user's reason as given, an empty one included; the fixed text only when none.
  const std::string note = request->reason ? *request->reason : std::string(kDeniedText);
  auto resolution = saved_resolution(state, request->escalation_id, [&] {
    return vantor::cli_runtime::policy::resolve_cli_escalation_inner(state, request->escalation_id, false,
                                                                     std::nullopt, note);
  });
  if (!resolution) return fail(std::move(resolution.error()));
  announce_resolution(app, *resolution, kDeniedText);
  return escalation_answer(*resolution);
}

}  // namespace vantor::commands::cli_runtime
