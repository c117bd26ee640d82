// src/ai_model_manager/connection_checks.h
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/manager.h"

namespace vantor::ai_model_manager::connection_checks {

// The endpoints a real request has reached with a key that was accepted, since the
// program started: readiness tells "checked" from "configured" by it. An endpoint is
// known by its protocol, address and key together; the key itself is not kept, only a
// hash of the three, so a changed key or address counts as not checked again.
struct ConnectionChecks {
  // Endpoint hash to the models the endpoint listed (empty when it listed none, or was
  // only asked for a one-token answer).
  std::map<std::uint64_t, std::vector<std::string>> passed;
};

std::uint64_t endpoint_hash(std::string_view protocol, std::string_view base_url,
                            const std::optional<std::string>& api_key);

void record_passed(ConnectionChecks& checks, std::string_view protocol, std::string_view base_url,
                   const std::optional<std::string>& api_key, std::vector<std::string> models);

// Whether the route's endpoint passed a check, and its model was among those listed
// (any model, when none were).
bool route_checked(const ConnectionChecks& checks, const AiResolvedRoute& route);

}  // namespace vantor::ai_model_manager::connection_checks
