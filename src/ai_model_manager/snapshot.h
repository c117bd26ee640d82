// src/ai_model_manager/snapshot.h
#pragma once

#include <string>
#include <vector>

#include "ai_model_manager/readiness.h"
#include "base/json.h"

namespace vantor::ai_model_manager {

// One provider source as the settings view shows it: never its key, only whether it
// has one.
struct AiProviderSource {
  std::string id;
  std::string name;
  std::string preset_id;
  std::string base_url;
  std::string protocol;
  std::string model;
  bool api_key_present = false;
  bool is_official = false;
  bool is_local = false;
  // Every model the source offers: its configured one first, then those stored with it,
  // then those the last passed connection test of its endpoint and key listed.
  std::vector<std::string> models;
};

// The stored route of one scope.
struct AiModelRoute {
  std::string scope;
  std::string mode;  // as stored when it is text, else ""
  std::string source_id;
  std::string model;
};

// One consistent picture of the AI configuration held in the settings.
struct AiModelManagerSnapshot {
  std::vector<AiProviderSource> providers;
  std::vector<AiModelRoute> routes;
  readiness::AiReadiness readiness;  // of the chat scope
  std::string updated_at;            // epoch milliseconds as decimal text
};

// Keys in the declared order of each record.
OrderedJson to_ordered_json(const AiProviderSource& source);
OrderedJson to_ordered_json(const AiModelRoute& route);
OrderedJson to_ordered_json(const AiModelManagerSnapshot& snapshot);
// The value form of the channel answer; the readiness as its serialised record.
Json to_value_json(const AiModelManagerSnapshot& snapshot);

// The picture of `settings`: every entry of "ai_sources_json" in list order, the route
// of every scope that "ai_model_routes_json" holds in scope order (other keys left
// out), the chat readiness, the time. `settings` should carry the live cloud session
// already. Reads nothing else and never fails.
AiModelManagerSnapshot build_model_manager_snapshot(const Json& settings);

}  // namespace vantor::ai_model_manager
