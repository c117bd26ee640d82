// src/ai_model_manager/legacy_config.h
//
// `model-config.json`: a secret-free, structured view of the model settings (sources
// without keys, one route per scope, the default source), kept beside the store file
// and in step with the settings in both directions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::ai_model_manager::legacy_config {

inline constexpr std::string_view kModelConfigFileName = "model-config.json";

// The document of the settings: defaults, metadata, empty modelOverrides, providers
// without secrets, routes (derived from the older keys when none are stored),
// updatedAt and version 1.
Json settings_to_model_config(const Json& settings);

// Writes a document back into the settings: sources with their keys restored by id,
// routes, default source, the older endpoint, key and per-scope model keys, and the
// voice models. Does nothing when the settings are not an object.
void apply_model_config_to_settings(const Json& document, Json& settings);

// Writes model-config.json beside the store file (temporary file, flush, rename); an
// unchanged text is not rewritten.
Result<void> sync_model_config_file(const std::filesystem::path& store_path, const Json& settings);

// Reads model-config.json beside the store file into the settings; every error leaves
// the settings as they were. A file written by an older version that still holds a
// source's key gives that key to the settings (where every source key lives) and is
// rewritten at once without it; a failed rewrite is the error then.
Result<void> load_model_config_into_settings(const std::filesystem::path& store_path, Json& settings);

// {"mode": "inherit" or "custom", "sourceId": source_id, "model": model}.
Json default_route(std::string_view source_id, std::string_view model);
// Model of the route stored under `scope_name`, when it has one.
std::optional<std::string> route_model(const Json& routes, std::string_view scope_name);
Json provider_without_secrets(const Json& source);
// Puts the text-to-speech model and its clone model into the voice routes.
void normalize_voice_model_routes_with_priority(Json& routes, const Json& settings, bool routes_first);
// The clone model that belongs to a text-to-speech model.
std::string clone_model_for_voice_tts_model(std::string_view tts_model, std::string_view configured_clone);

// Path of model-config.json for a store file path.
std::filesystem::path model_config_path(const std::filesystem::path& store_path);

}  // namespace vantor::ai_model_manager::legacy_config
