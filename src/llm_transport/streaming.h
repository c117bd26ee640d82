// src/llm_transport/streaming.h
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/json.h"
#include "llm_transport/error.h"
#include "runtime_records/interactive_tool_call.h"
#include "runtime_records/warm_cache.h"
#include "state/app_handle.h"

namespace vantor::llm_transport::openai {

// The error of a streamed answer whose body ended before the provider's own end event:
// the text so far is not a finished answer. Every streamed runtime words it so.
inline constexpr std::string_view kStreamClosedBeforeEnd = "stream closed before a terminal chat completion event";

// The whole answer of a streamed chat completion.
struct StreamingChatCompletion {
  std::string content;  // answer fragments joined, untrimmed
  std::vector<runtime_records::InteractiveToolCall> tool_calls;
  std::optional<std::string> terminal_reason;  // last finish reason, or "done"
  bool done = false;  // "[DONE]" arrived
  bool eof = false;   // the body ended before a terminal event
};

// What a streamed call needs of the chat session it serves. Everything is optional;
// without a session id none of it is used.
struct StreamingSession {
  const state::AppHandle* app = nullptr;  // runtime events go here
  // The session's cancel flag: a stop request ends the transfer at the next check
  // (before each chunk and every 50 ms while waiting).
  std::optional<base::StopFlag> cancel;
  // Records one more fragment of the answer in the session's run state; the answer so
  // far (ending with the fragment) is passed too for a record that must start over.
  std::function<void(std::string_view fragment, const std::string& partial_response)> update_run_state;
};

// One tool call's fragments, by stream index.
struct StreamingToolDelta {
  std::string id;
  std::string name;
  std::string arguments;
};

// One streamed chat completion read as Server-Sent Events while it arrives. Answer
// and reasoning fragments go to the front end as runtime events of the session, tool
// calls are assembled from their fragments, failed attempts before any output are
// retried, and broken streams move the endpoint to HTTP/1.1. Blocks the caller.
std::expected<StreamingChatCompletion, LlmTransportError>
run_openai_streaming_chat_completion_transport(const StreamingSession& session,
                                               const std::optional<std::string>& session_id,
                                               std::string_view runtime_mode,
                                               const runtime_records::ResolvedChatConfig& config,
                                               const Json& body,
                                               std::optional<std::uint64_t> timeout_secs,
                                               bool allow_auth_refresh);

// The finished calls of the fragments, in index order; nameless fragments yield none.
std::vector<runtime_records::InteractiveToolCall> finalize_tool_calls(
    const std::vector<StreamingToolDelta>& fragments, const std::optional<std::string>& session_id,
    std::string_view runtime_mode);

}  // namespace vantor::llm_transport::openai
