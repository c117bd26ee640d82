#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The answers of the workflow tool: the success envelope (a JSON value) and the error
// envelope (indented JSON text). Both are written with their keys in ascending order.
namespace vantor::tools::app_cli {

// {"action", "compat" (only when given), "data", "ok": true, "tool": "workflow"}.
Json action_success_envelope(std::string_view action, Json data, std::optional<Json> compat);

// {"action" (only when not blank), "error": {"code", "details" (only when given and not
// null), "message", "retryable"}, "ok": false, "tool": "workflow"}, indented.
std::string app_cli_error_json(std::optional<std::string_view> action, std::string_view code,
                               std::string_view message, bool retryable,
                               std::optional<Json> details = std::nullopt);

// A copy of the call's "__compat" member when the call and the member are objects.
std::optional<Json> compat_metadata(const Json& call);

// Whether a failure text already is an error envelope: a JSON object whose "ok" is false
// and whose "error" is an object.
bool is_error_envelope(std::string_view text);

}  // namespace vantor::tools::app_cli
