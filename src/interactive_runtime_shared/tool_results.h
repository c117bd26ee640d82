#pragma once

// What the interactive runtimes do around every tool call's result: the call's action
// name, the payload of an editor-tool call, the plan fingerprint stamped into results,
// the one error envelope every failed call returns to the model, and the checkpoint
// of a turn the loop guard cut short.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "runtime/interactive_loop.h"
#include "state/app_handle_fwd.h"

namespace vantor::interactive_runtime_shared {

// The action a call names: its trimmed, non-blank "action" text, else the non-blank
// "__compat"."translatedAction" text as stored (untrimmed); nothing for arguments that
// are not an object or name neither.
std::optional<std::string> tool_action_name(const Json& arguments);

// {"filePath": file_path} plus a copy of each listed key the arguments (an object) hold,
// in list order, a listed key replacing what is already there; missing keys are left
// out.
Json editor_tool_payload(std::string file_path, const Json& arguments,
                         std::span<const std::string_view> keys);

// Adds meta.toolPlanFingerprint to an object when the fingerprint is not blank; an
// existing fingerprint is kept and a "meta" that is not an object is left alone.
void insert_tool_plan_meta(Json& object, std::string_view fingerprint);

// The text a failed tool call returns to the model, pretty-printed with two spaces:
// an error text that is itself a JSON object gains "tool", "action" (when given and not
// blank) and the plan meta where they are absent; any other text becomes
// {"action"?, "error": {"code": "ACTION_FAILED", "message": text, "retryable": false},
// "meta"?, "ok": false, "tool"}.
std::string ensure_structured_tool_error(std::string_view tool_name,
                                         std::optional<std::string_view> action,
                                         std::string_view content,
                                         std::optional<std::string_view> fingerprint);

// Announces that the loop guard forced the turn to finish: "runtime:checkpoint" of type
// "chat.loop_guard" with the summary "loop guard forced finalization" and the payload
// {"outcomes": the digests, "reason": reason}. Nothing without a session id.
void emit_loop_guard_checkpoint(
    const state::AppHandle& app, std::optional<std::string_view> session_id,
    std::string_view reason,
    std::span<const runtime::interactive_loop::InteractiveToolOutcomeDigest> outcomes);

}  // namespace vantor::interactive_runtime_shared
