// src/ai_model_manager/connection_checks.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/manager.h"
#include "base/json.h"

namespace vantor::ai_model_manager::connection_checks {

// The settings key of the endpoints a real request has reached with a key that was
// accepted: readiness tells "checked" from "filled in" by it. An endpoint is known by a
// hash of its protocol, address and key together, never the key itself, so a changed
// key or address counts as not checked again. A JSON object text: hash (hex) to
// {"models": the ids the endpoint listed, "checkedAt": epoch milliseconds}.
inline constexpr std::string_view kConnectionChecksKey = "ai_connection_checks_json";

// The most endpoints remembered; the oldest check goes first.
inline constexpr std::size_t kMaxRememberedChecks = 32;

std::string endpoint_hash(std::string_view protocol, std::string_view base_url,
                          const std::optional<std::string>& api_key);

// Records a passed check in the settings object. `models` is empty when the endpoint
// listed none (or was only asked for a one-token answer).
void record_passed(Json& settings, std::string_view protocol, std::string_view base_url,
                   const std::optional<std::string>& api_key, const std::vector<std::string>& models);

// Drops the passed check of this endpoint and key, when one is remembered: the endpoint
// has since refused the key.
void forget(Json& settings, std::string_view protocol, std::string_view base_url,
            const std::optional<std::string>& api_key);

// The models the last passed check of this endpoint and key listed, in its order; none
// when no check passed or the endpoint listed none.
std::vector<std::string> listed_models(const Json& settings, std::string_view protocol, std::string_view base_url,
                                       const std::optional<std::string>& api_key);

// Whether a check of the route's endpoint passed, and its model was among those listed
// (any model, when none were). Unreadable stored text counts as no checks.
bool route_checked(const Json& settings, const AiResolvedRoute& route);

}  // namespace vantor::ai_model_manager::connection_checks
