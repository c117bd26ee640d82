// src/ai_model_manager/legacy_config.h
//
// `model-config.json`: a secret-free, structured view of the model settings (sources
// without keys, one route per scope, the default source), kept beside the store file
// and in step with the settings in both directions.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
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

// The same, from the settings `current` answers, read while no other write of the file
// runs. Writers that change the store and then write the file can reach the file in the
// other order; read under the file's lock, whichever write comes last shows the settings
// as they stand then, not as an earlier writer left them.
Result<void> sync_model_config_file_from(const std::filesystem::path& store_path,
                                         const std::function<Result<Json>()>& current);

// Keeps every other write of model-config.json in this process waiting while held: a
// change that writes the file and may have to put the earlier version back holds it
// until it knows, so that no other write lands between the two and is undone.
std::unique_lock<std::recursive_mutex> hold_model_config_file();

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
