// src/ai_model_manager/readiness.h
#pragma once

#include <optional>
#include <string>

#include "ai_model_manager/manager.h"
#include "base/json.h"

namespace vantor::ai_model_manager::readiness {

// Whether the chat route can be used now, and if not, what is missing.
struct AiReadiness {
  bool ready = false;
  std::string mode;    // "none", "official", "local" or "custom"
  std::string reason;  // "ready", "missing_source", "official_auth_required",
                       // "missing_api_key", "missing_base_url" or "missing_model"
  std::string source_id;
  std::string source_name;
  std::string base_url;
  std::string model;
  std::string protocol;
  bool official_logged_in = false;
  bool can_use_official = false;
  bool can_use_custom = false;
  std::string updated_at;
  // Ready, and a request has reached the route's endpoint with its key and been
  // answered (a connection check; for the cloud route, the sign-in). Ready without it
  // means filled in, not proven.
  bool checked = false;
};

AiReadiness readiness_from_resolved(const Json& settings, const std::optional<AiResolvedRoute>& route);

// The value the readiness channels and events carry (base URL under "baseURL"), with
// "checked" beside the record's keys.
Json readiness_to_value(const AiReadiness& readiness);
// The serialised record, as inside the settings snapshot (base URL under "baseUrl").
Json readiness_record_json(const AiReadiness& readiness);

// The settings view's picture: every source (without keys), the stored routes in scope
// order, the chat readiness and the time. `settings` should carry the live cloud
// session already.
Json build_model_manager_snapshot(const Json& settings);

}  // namespace vantor::ai_model_manager::readiness
