#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "runtime_records/runtime_task.h"

// The rule side of intent routing: the closed vocabularies of intents and role ids,
// the capability list of each intent, the deterministic rule route of a request, and
// the reading of a model's routing answer against those vocabularies. Pure functions.
namespace vantor::runtime::agent_engine {

// The twelve intent names, in the order they are offered to the model.
std::span<const std::string_view> runtime_intent_names();
// The 23 role ids, in the order they are offered to the model.
std::span<const std::string_view> runtime_role_ids();

// The trimmed text when it is exactly one of the intent names (case-sensitive).
std::optional<std::string> normalize_runtime_intent_name(std::optional<std::string_view> value);
// The trimmed text when it is exactly one of the role ids (case-sensitive).
std::optional<std::string> normalize_runtime_role_id(std::optional<std::string_view> value);

// The capabilities an intent needs; "direct-answer" alone for any other text.
std::vector<std::string> runtime_required_capabilities(std::string_view intent);

// The rule route of a request, from the runtime mode, the text and the explicit
// metadata fields ("intent", "preferredRole", the long-cycle and automation keys,
// "forceMultiAgent", "subagentRoles", "forceLongRunningTask", "requiresHumanApproval").
// Metadata that is not an object counts as none.
runtime_records::IntentRoute runtime_direct_route_record(std::string_view runtime_mode, std::string_view user_input,
                                               const std::optional<Json>& metadata);

// The model route read from a parsed routing answer, with `fallback` (the rule route)
// filling what the answer leaves out. None when the answer is not an object or names
// no valid intent or no valid role. An approval the fallback requires (the caller's
// metadata asked for it) is never waived by the answer.
std::optional<runtime_records::IntentRoute> runtime_route_from_llm_parsed(const Json& parsed,
                                                                const runtime_records::IntentRoute& fallback,
                                                                std::string_view user_input);

}  // namespace vantor::runtime::agent_engine
