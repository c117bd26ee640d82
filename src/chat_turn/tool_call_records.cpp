#include "chat_turn/tool_call_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_services.h"
#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "persistence/store_io.h"
#include "session_runtime/events.h"
#include "session_manager/chat_state.h"

namespace vantor::chat_turn {

namespace {

using runtime_records::SessionToolResultRecord;

std::string target_session_id(const store::AppStore& store, const std::optional<std::string>& given) {
  return given ? *given : session_manager::latest_session_id(store);
}

// What the OpenAI-compatible runtime keeps of a call's arguments besides the outcome:
// the arguments themselves, the requested name, the bare "action" word and the
// compatibility note of a translated legacy call.
Json call_payload(const Json& arguments, std::string_view requested_tool_name) {
  Json payload = Json::object();
  payload["arguments"] = arguments;
  payload["requestedToolName"] = std::string(requested_tool_name);
  auto action = payload_string(arguments, "action");
  payload["action"] = action ? Json(*action) : Json(nullptr);
  auto compat = payload_field(arguments, "__compat");
  payload["compat"] = compat ? *compat : Json(nullptr);
  return payload;
}

// The error text as a JSON object when the whole text is one; null otherwise.
Json structured_error(std::string_view error_text) {
  auto parsed = parse_json(error_text);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return nullptr;
}

// A call's records only go to the ends of its session's lists: the save that follows
// then compares that session's new records alone, not every session's history. A call
// without a session goes to the latest one, known only under the store lock.
template <class F>
Result<void> appending_to_session(AppState& state, const std::optional<std::string>& session_id, F&& change) {
  if (session_id) return persistence::with_store_mut_appending(state, {*session_id}, std::forward<F>(change));
  return persistence::with_store_mut(state, std::forward<F>(change));
}

}  // namespace

SessionToolResultRecord new_session_tool_result(const store::AppStore& store, const std::string& session_id,
                                                std::string_view call_id, std::string_view tool_name) {
  session_runtime::SessionLineage lineage = session_runtime::session_lineage_fields(store.chat_sessions, session_id);
  SessionToolResultRecord entry;
  entry.id = make_id("tool-result");
  entry.session_id = session_id;
  entry.runtime_id = std::move(lineage.runtime_id);
  entry.parent_runtime_id = std::move(lineage.parent_runtime_id);
  entry.source_task_id = std::move(lineage.source_task_id);
  entry.call_id = std::string(call_id);
  entry.tool_name = std::string(tool_name);
  return entry;
}

void append_session_tool_result(store::AppStore& store, SessionToolResultRecord entry) {
  entry.created_at = now_ms();
  entry.updated_at = now_ms();
  store.session_tool_results.push_back(std::move(entry));
}

void record_tool_result(store::AppStore& store, const ToolResultInput& input) {
  SessionToolResultRecord entry = new_session_tool_result(store, input.session_id, input.call_id,
                                                  input.tool_name);
  entry.success = true;
  entry.result_text = input.budgeted_text;
  entry.summary_text = input.snippet;
  entry.original_chars = static_cast<std::int64_t>(char_count(input.full_text));
  entry.prompt_chars = static_cast<std::int64_t>(char_count(input.budgeted_text));
  entry.truncated = input.truncated;
  entry.payload = input.result;
  append_session_tool_result(store, std::move(entry));
}

Result<void> record_tool_result(AppState& state, const ToolResultInput& input) {
  return persistence::with_store_mut_appending(state, {input.session_id},
                                               [&](store::AppStore& store) { record_tool_result(store, input); });
}

void record_tool_call_success(store::AppStore& store, const ToolCallSuccessInput& input) {
  const std::string session_id = target_session_id(store, input.session_id);
  SessionToolResultRecord entry = new_session_tool_result(store, session_id, input.call_id,
                                                  input.effective_tool_name);
  entry.success = true;
  entry.result_text = input.budgeted_text;
  entry.summary_text = fmt::format("{} succeeded", input.effective_tool_name);
  entry.truncated = input.truncated;
  Json payload = call_payload(input.effective_arguments, input.requested_tool_name);
  payload["result"] = input.result;
  entry.payload = std::move(payload);
  append_session_tool_result(store, std::move(entry));

  append_session_transcript(
      store, session_id, "tool.result", "tool", input.budgeted_text,
      Json{{"callId", input.call_id}, {"toolName", input.effective_tool_name}});
  session_runtime::append_session_checkpoint(store, session_id, "tool.call",
                            fmt::format("tool {} completed", input.effective_tool_name),
                            Json{{"callId", input.call_id}});
}

Result<void> record_tool_call_success(AppState& state, const ToolCallSuccessInput& input) {
  return appending_to_session(state, input.session_id,
                              [&](store::AppStore& store) { record_tool_call_success(store, input); });
}

void record_tool_call_failure(store::AppStore& store, const ToolCallFailureInput& input) {
  const std::string session_id = target_session_id(store, input.session_id);
  SessionToolResultRecord entry = new_session_tool_result(store, session_id, input.call_id,
                                                  input.effective_tool_name);
  entry.success = false;
  entry.summary_text = input.error_text;
  entry.truncated = false;
  Json payload = call_payload(input.effective_arguments, input.requested_tool_name);
  payload["structuredError"] = structured_error(input.error_text);
  entry.payload = std::move(payload);
  append_session_tool_result(store, std::move(entry));

  append_session_transcript(store, session_id, "tool.result", "tool", input.error_text,
                            Json{{"callId", input.call_id},
                                 {"success", false},
                                 {"toolName", input.requested_tool_name}});
  session_runtime::append_session_checkpoint(store, session_id, "tool.call",
                            fmt::format("tool {} failed", input.requested_tool_name),
                            Json{{"callId", input.call_id}, {"error", input.error_text}});
}

Result<void> record_tool_call_failure(AppState& state, const ToolCallFailureInput& input) {
  return appending_to_session(state, input.session_id,
                              [&](store::AppStore& store) { record_tool_call_failure(store, input); });
}

void record_tool_call_abort(store::AppStore& store, std::string_view session_id, std::string_view call_id,
                            std::string_view tool_name, std::string_view abort_message) {
  const std::string target(session_id);
  SessionToolResultRecord entry = new_session_tool_result(store, target, call_id, tool_name);
  entry.success = false;
  entry.summary_text = std::string(abort_message);
  entry.truncated = false;
  entry.payload = Json{{"aborted", true},
                       {"callId", std::string(call_id)},
                       {"toolName", std::string(tool_name)}};
  append_session_tool_result(store, std::move(entry));

  append_session_transcript(store, target, "tool.result", "tool", abort_message,
                            Json{{"aborted", true},
                                 {"callId", std::string(call_id)},
                                 {"success", false},
                                 {"toolName", std::string(tool_name)}});
  session_runtime::append_session_checkpoint(store, target, "tool.call",
                            fmt::format("tool {} aborted", tool_name),
                            Json{{"aborted", true},
                                 {"callId", std::string(call_id)},
                                 {"error", std::string(abort_message)},
                                 {"toolName", std::string(tool_name)}});
}

Result<void> record_tool_call_abort(AppState& state, std::string_view session_id,
                                    std::string_view call_id, std::string_view tool_name,
                                    std::string_view abort_message) {
  return persistence::with_store_mut_appending(state, {session_id}, [&](store::AppStore& store) {
    record_tool_call_abort(store, session_id, call_id, tool_name, abort_message);
  });
}

void record_tool_call_held(AppState& state, std::string_view session_id, std::string_view call_id,
                           std::string_view tool_name, const Json& arguments, Json held) {
  (void)persistence::with_store_mut_appending(state, {session_id}, [&](store::AppStore& store) {
    SessionToolResultRecord entry = new_session_tool_result(store, std::string(session_id), call_id, tool_name);
    entry.success = true;
    entry.result_text = std::string(kToolCallHeldMessage);
    entry.summary_text = std::string(kToolCallHeldMessage);
    entry.truncated = false;
    Json payload = call_payload(arguments, tool_name);
    payload["result"] = std::move(held);
    entry.payload = std::move(payload);
    append_session_tool_result(store, std::move(entry));
  });
  // The user may take long to answer: the waiting call is on disk before the prompt
  // waits, so a crash meanwhile still leaves it to be told as lapsed.
  (void)persistence::persist_store_now(state);
}

}  // namespace vantor::chat_turn
