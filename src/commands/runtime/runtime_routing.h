#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "runtime_records/runtime_task.h"

// The full intent router of a request: a keyword rule for card-image requests,
// otherwise one structured model call that is checked against the fixed vocabularies,
// with the rule route as the answer to every failure. It never fails.
namespace vantor::commands::runtime_routing {

// The system prompt and the user template of the model route, in the prompt library.
inline constexpr std::string_view kRouteIntentSystemPrompt = "runtime/ai/route_intent_system.txt";
inline constexpr std::string_view kRouteIntentUserPrompt = "runtime/ai/route_intent_user.txt";

// Routes one request. `settings` is a copy of the application settings (only the chat
// model is read from it); blocks while the model answers. A caller's metadata that asks
// for human approval keeps the approval whichever route is taken.
runtime_records::IntentRoute route_runtime_intent_with_settings(const Json& settings, std::string_view runtime_mode,
                                                                std::string_view user_input,
                                                                const std::optional<Json>& metadata);

}  // namespace vantor::commands::runtime_routing
