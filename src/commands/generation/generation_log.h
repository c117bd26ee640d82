#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::generation {

// Who should see the progress of one video generation call.
struct RuntimeToolLogContext {
  std::string tool_name;                    // the agent tool that asked; "workflow" by default
  std::optional<std::string> session_id;    // the chat session the partial output belongs to
  std::optional<std::string> tool_call_id;  // without it nothing goes to the front end
};

// The context a generation payload names: "toolName" (else "workflow"), "sessionId" or
// "session_id", "toolCallId" or "tool_call_id"; blank or non-text values count as absent.
RuntimeToolLogContext runtime_tool_log_context_from_payload(const Json& payload);

// The value as compact JSON, cut to its first 400 characters (code points) followed by
// "..." when longer. Nothing inside is removed or masked.
std::string summarize_json_for_log(const Json& value);

// An "[image-gen]" style line: the trimmed message on standard error and as a debug log
// line. A blank message writes nothing. Never fails; must not be called while holding
// the store lock.
void emit_image_generation_log(AppState& state, std::string_view message);

// "[video-gen] " and the trimmed message on standard output; when the context names a
// tool call, the same text goes to the front end as that call's partial output
// ("runtime:tool-update"). A blank message writes and sends nothing. Never fails.
void emit_video_generation_progress(const state::AppHandle& app, const RuntimeToolLogContext& context,
                                    std::string_view message);

}  // namespace vantor::commands::generation
