#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::tools::compat {

// The internal call that a model tool call becomes: one internal tool ("workflow",
// "resource", "editor", "shell", "tool_search") with its argument object, or the empty
// tool name with an empty object for a name nothing translates. The arguments are
// built fresh and always an object; translated calls record the model's tool and
// command in a "__compat" object.
struct NormalizedToolCall {
  std::string tool_name;
  Json arguments;

  bool operator==(const NormalizedToolCall&) const = default;
};

using OptText = std::optional<std::string_view>;

// Translates one model tool call. The name is matched exactly as sent (not trimmed or
// case-folded); the arguments are only read. Never fails.
NormalizedToolCall normalize_tool_call(std::string_view name, const Json& arguments);

// A structured action call of "workflow": {"action", "payload" when the payload is an
// object, "__compat" from the legacy names and the action}.
NormalizedToolCall app_cli_action_call(std::string_view action, const Json& payload,
                                       OptText legacy_tool_name, OptText legacy_command);

// A legacy command call of "workflow": {"command", "payload" when an object, "__compat"
// from the legacy names only}.
NormalizedToolCall app_cli_legacy_command_call(std::string_view command, const Json& payload,
                                               OptText legacy_tool_name, OptText legacy_command);

// A query operation ("memory.search", "spaces.list", ...) as a structured action or a
// legacy command line; unknown operations become the command "help".
NormalizedToolCall app_cli_action_or_legacy_call(std::string_view token, const Json& payload);

// A flat action object: "action", then the payload's own keys (a payload "action"
// wins), then "__compat" naming the given action.
Json with_action_payload(std::string_view action, const Json& payload, OptText legacy_tool_name,
                         OptText legacy_command);

// The "__compat" object: each of "legacyToolName", "legacyCommand", "translatedAction"
// whose text is given and not blank, stored untrimmed; nothing when none qualifies.
std::optional<Json> compat_metadata_value(OptText legacy_tool_name, OptText legacy_command,
                                          OptText translated_action);

// The name with a copy of the arguments when they are an object, else an empty object.
NormalizedToolCall passthrough(std::string_view name, const Json& arguments);

// Copies source[key] (any value, null included) into target when the source has it.
void copy_universal(Json& target, const Json& source, std::string_view key);
void copy_universal_as(Json& target, const Json& source, std::string_view from_key,
                       std::string_view to_key);
// The same for a source of any JSON type; a source that is no object copies nothing.
void copy_if_present(Json& target, const Json& source, std::string_view key);

}  // namespace vantor::tools::compat
