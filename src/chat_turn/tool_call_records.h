#pragma once

// The trace one tool call of an interactive chat turn leaves in the session lists of
// the store: always a "sessionToolResults" entry, and for the OpenAI-compatible runtime
// and aborted calls also a "tool.result" transcript record and a "tool.call"
// checkpoint. Everything is appended, never replaced; ids are "<kind>-<epoch ms>" and
// never repeat within one process. No chat session is changed.
//
// Each operation comes over a store the caller has locked and over the application
// state, where it runs as one `persistence::with_store_mut` call and fails only with
// the store lock's error ("状态锁已损坏").

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_turn {

// The output of a tool call that was still pending when its turn ended.
inline constexpr std::string_view kToolCallAbortedMessage =
    "工具调用已中止：本轮运行在返回结果前结束。";

// The output of a call that waits for the user's approval.
inline constexpr std::string_view kToolCallHeldMessage = "waiting for the user's approval";

// A tool-result entry for the session with its lineage and a fresh "tool-result-<ms>"
// id; the caller fills in the outcome.
runtime_records::SessionToolResultRecord new_session_tool_result(const store::AppStore& store,
                                                                const std::string& session_id,
                                                                std::string_view call_id,
                                                                std::string_view tool_name);

// Stamps the entry's creation and update times (each its own clock reading) and appends it.
void append_session_tool_result(store::AppStore& store, runtime_records::SessionToolResultRecord entry);

// A successful call of the Gemini or Anthropic runtime (the turn has a session).
struct ToolResultInput {
  std::string session_id;
  std::string call_id;
  std::string tool_name;
  std::string budgeted_text;  // what went back to the model after the output budget
  std::string full_text;      // the result value as indented JSON
  bool truncated = false;     // whether the budget cut the text
  std::string snippet;        // short one-line form of the budgeted text
  Json result;
};
void record_tool_result(store::AppStore& store, const ToolResultInput& input);
Result<void> record_tool_result(AppState& state, const ToolResultInput& input);

// A successful call of the OpenAI-compatible runtime. Without a session id the records
// go to the most recently updated session (or "tool-confirmation").
struct ToolCallSuccessInput {
  std::optional<std::string> session_id;
  std::string call_id;
  std::string requested_tool_name;  // as the model wrote it
  std::string effective_tool_name;  // after normalisation of legacy and alias calls
  std::string budgeted_text;
  bool truncated = false;
  Json effective_arguments;
  Json result;
};
void record_tool_call_success(store::AppStore& store, const ToolCallSuccessInput& input);
Result<void> record_tool_call_success(AppState& state, const ToolCallSuccessInput& input);

// A failed call of the OpenAI-compatible runtime; the error text is the tool's failure
// as reported to the front end. An error text that is one JSON object is kept as
// "structuredError" too.
struct ToolCallFailureInput {
  std::optional<std::string> session_id;
  std::string call_id;
  std::string requested_tool_name;
  std::string effective_tool_name;
  std::string error_text;
  Json effective_arguments;
};
void record_tool_call_failure(store::AppStore& store, const ToolCallFailureInput& input);
Result<void> record_tool_call_failure(AppState& state, const ToolCallFailureInput& input);

// A call still pending when its turn ended (the turn has a session).
void record_tool_call_abort(store::AppStore& store, std::string_view session_id, std::string_view call_id,
                            std::string_view tool_name,
                            std::string_view abort_message = kToolCallAbortedMessage);
Result<void> record_tool_call_abort(AppState& state, std::string_view session_id,
                                    std::string_view call_id, std::string_view tool_name,
                                    std::string_view abort_message = kToolCallAbortedMessage);

// A call that holds its turn until the user answers its approval prompt. The session
// keeps it as waiting ("result" = `held`, which carries "status": "waiting-approval" and
// what the prompt shows), so a page that reloads meanwhile shows the prompt again and
// one that comes back after a restart sees that the request was never answered. The
// call's own record, written when it ends, supersedes it. The store is written at once.
// A failed write is dropped: the prompt is shown live all the same.
void record_tool_call_held(AppState& state, std::string_view session_id, std::string_view call_id,
                           std::string_view tool_name, const Json& arguments, Json held);

}  // namespace vantor::chat_turn
