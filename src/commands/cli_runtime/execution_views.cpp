#include "commands/cli_runtime/execution_views.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "base/payload.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/process_store.h"
#include "commands/cli_runtime/ipc_form.h"
#include "record_io/codec.h"

namespace vantor::commands::cli_runtime {

namespace {

namespace types = vantor::cli_runtime::types;

// Characters of each log tail when the payload asks for no other count. Enough to see
// how a command ended without sending whole logs on every poll.
constexpr std::size_t kDefaultTailChars = 4000;

// "maxChars" when it is a whole number of 0 or more; anything else (a text, a
// fraction, a negative number) is the default, not an error.
std::size_t tail_chars(const Json& payload) {
  return payload_count(payload, "maxChars").value_or(kDefaultTailChars);
}

}  // namespace

Result<Json> execute_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = read_cli_runtime_request<types::CliExecuteRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  auto record = vantor::cli_runtime::executor::execute_cli_command(app, state, std::move(*request));
  if (!record) return fail(std::move(record.error()));
  const std::size_t max_chars = tail_chars(payload);
  Json answer = record_io::to_value(*record);
  // The tails are read after the call returned: for a background run they hold what
  // the process has written so far.
  auto snapshot = vantor::cli_runtime::process_store::load_cli_execution_snapshot(state, record->id, max_chars);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (*snapshot) {
    answer["stdoutTail"] = (*snapshot)->stdout_tail;
    answer["stderrTail"] = (*snapshot)->stderr_tail;
    answer["stdoutText"] = (*snapshot)->stdout_tail;
    answer["stderrText"] = (*snapshot)->stderr_tail;
  }
  return normalize_cli_runtime_output_with_key(std::nullopt, std::move(answer));
}

Result<Json> poll_execution_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  const auto execution_id = first_payload_string(payload, {"executionId", "id"});
  if (!execution_id) return fail("executionId is required");
  const std::size_t max_chars = tail_chars(payload);
  // Finalizes a background run whose process has ended; an id that no background run
  // has is no error here, the stored record answers.
  if (auto refreshed = vantor::cli_runtime::executor::refresh_cli_execution(app, *execution_id); !refreshed) {
    return fail(std::move(refreshed.error()));
  }
  auto snapshot = vantor::cli_runtime::process_store::load_cli_execution_snapshot(state, *execution_id, max_chars);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (!*snapshot) return Json(nullptr);
  return normalize_cli_runtime_output_with_key(std::nullopt, record_io::to_value(**snapshot));
}

Result<Json> to_cli_runtime_ipc_value(std::vector<types::CliEnvironmentRecord> environments) {
  return normalize_cli_runtime_output_with_key(std::nullopt, record_io::to_value(environments));
}

Result<Json> to_cli_runtime_ipc_value(types::CliInstallResult result) {
  return normalize_cli_runtime_output_with_key(std::nullopt, record_io::to_value(result));
}

}  // namespace vantor::commands::cli_runtime
