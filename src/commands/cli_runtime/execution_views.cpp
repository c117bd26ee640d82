#include "commands/cli_runtime/execution_views.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/payload.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/process_store.h"
#include "commands/cli_runtime/ipc_form.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"

namespace vantor::commands::cli_runtime {
namespace {

// "cli-runtime:get-execution" / "cli-runtime:poll-execution": the execution ("executionId",
// else "id") and how many characters of each log tail to send, each read as the payload
// accessors read it: a value of another kind is not given.
struct PollRequest {
  std::optional<std::string> execution_id;
  std::optional<std::string> id;
  std::optional<std::uint64_t> max_chars;
};

// "cli-runtime:execute": the execution request's own keys and "maxChars", the length of
// the log tails the answer carries.
struct ExecuteChannelRequest {
  vantor::cli_runtime::types::CliExecuteRequest run;
  std::optional<std::uint64_t> max_chars;
};

// The execution request is read by its own reader, which passes "maxChars" over; the
// tail length counts only as a whole number of 0 or more, anything else asks for the
// default.
Result<ExecuteChannelRequest> read_execute_channel_request(const Json& payload) {
  auto run = read_cli_runtime_request<vantor::cli_runtime::types::CliExecuteRequest>(payload);
  if (!run) return fail(std::move(run.error()));
  ExecuteChannelRequest out;
  out.run = std::move(*run);
  if (auto count = payload_count(payload, "maxChars")) out.max_chars = *count;
  return out;
}

}  // namespace
}  // namespace vantor::commands::cli_runtime

namespace vantor {

VANTOR_RECORD(commands::cli_runtime::PollRequest, "CliPollExecutionRequest",
    optional("executionId", &R::execution_id), optional("id", &R::id), optional("maxChars", &R::max_chars));

}  // namespace vantor

namespace vantor::commands::cli_runtime {

namespace {

namespace types = vantor::cli_runtime::types;

// Characters of each log tail when the request asks for no other count. Enough to see
// how a command ended without sending whole logs on every poll.
constexpr std::size_t kDefaultTailChars = 4000;

std::size_t tail_chars(const std::optional<std::uint64_t>& max_chars) {
  return max_chars ? static_cast<std::size_t>(*max_chars) : kDefaultTailChars;
}

}  // namespace

Result<Json> execute_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = read_execute_channel_request(payload);
  if (!request) return fail(std::move(request.error()));
  const std::size_t max_chars = tail_chars(request->max_chars);
  auto record = vantor::cli_runtime::executor::execute_cli_command(app, state, std::move(request->run));
  if (!record) return fail(std::move(record.error()));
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
  auto request = record_io::read_payload_request<PollRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  auto execution_id = normalize_optional_string(std::move(request->execution_id));
  if (!execution_id) execution_id = normalize_optional_string(std::move(request->id));
  if (!execution_id) return fail("executionId is required");
  const std::size_t max_chars = tail_chars(request->max_chars);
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
