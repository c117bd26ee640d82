// src/ai_model_manager/default_models.h
//
// The cloud service's default model slots (one recommended model per kind of work)
// turned into model routes of the AI settings: seeding once on the first run, repair
// of unconfigured scopes later. Seeding and repair work on the settings value they
// are given, take no lock and never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::ai_model_manager {

// GET "/ai/default-models" (authenticated): the list items of the answer, whatever
// its status; the request's error text when the exchange fails.
Result<std::vector<Json>> fetch_official_default_model_slots_for_settings(const Json& settings);

// Seeds every scope a slot covers with an official route, replacing all routes, makes
// the official source the default and sets the default-models marker. False (nothing
// written) when the marker is already set or no slot fills a scope.
bool seed_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                const std::vector<Json>& models);

// Points only the scopes without a configured model at their slot's model; the first
// slot to fill a scope wins. True when at least one scope was filled.
bool repair_missing_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                          const std::vector<Json>& models);

// True when any of the thirteen scopes has no configured model.
bool has_missing_official_default_models(const Json& settings);

// A slot item's name ("-" turned into "_").
std::optional<std::string> default_slot_key(const Json& item);
// {"capabilities":[capability],"capability","id"} of a slot item.
std::optional<Json> default_slot_model(const Json& item);
// Route names of the scopes a slot fills (none for an unknown slot).
std::vector<std::string_view> default_slot_route_scopes(std::string_view slot);
// The older single-model settings key of a scope.
std::optional<std::string_view> default_slot_setting_key(std::string_view scope);
// A route with a non-blank model (`model`, or `modelName` only when `model` is
// missing) or a non-blank older settings key.
bool scope_has_configured_model(const Json& settings, const Json& routes, std::string_view scope);
// `ai_model_routes_json` as an object; anything else gives an empty object.
Json parse_routes_setting(const Json& settings);

}  // namespace vantor::ai_model_manager
