#pragma once

// The uniform success shape of an interactive tool call, and the action key of
// structured workflow calls.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::interactive_runtime {

// A new success envelope around `value`: {"action"?, "data": value, "meta"?, "ok":
// true, "tool"}. "action" only for an action that is not blank (kept untrimmed);
// "meta"."toolPlanFingerprint" only for a fingerprint that is not blank.
Json structured_tool_success_payload(std::string_view tool_name, std::optional<std::string_view> action,
                                     Json value, std::string_view fingerprint);

// The success envelope of a tool's value. An object whose "ok" is true already is one:
// it keeps every member it has and only gains the missing "tool", "action" and plan
// meta. Anything else (arrays, texts, objects without "ok": true) is wrapped whole.
Json ensure_structured_tool_success(std::string_view tool_name, std::optional<std::string_view> action,
                                    Json value, std::string_view fingerprint);

// The key that identifies a workflow call's action: the "action" text with everything
// but ASCII letters and digits dropped, lower-cased ("Image_Generate" -> "imagegenerate");
// "" when there is no such text.
std::string normalized_app_cli_action_key(const Json& arguments);

}  // namespace vantor::interactive_runtime
