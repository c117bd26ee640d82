// src/official_support/source_sync.h
//
// The cloud service's own provider source ("vantor_official_auto") in the AI
// settings, rebuilt from the signed-in account's base URL and AI key and from a cloud
// model list. Works on the settings value it is given; takes no lock; never fails.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::official_support {

inline constexpr std::string_view kOfficialSourceId = "vantor_official_auto";
inline constexpr std::string_view kOfficialPresetId = "vantor-official";
inline constexpr std::string_view kOfficialFallbackModel = "gpt-4.1-mini";

// Rebuilds the official source first in `ai_sources_json`, rewrites `video_endpoint`,
// `video_api_key` and the cached model list. Only a `seeding` call made while the
// default-models marker is unset, with a dangling or official default, also makes it
// the default source and points the older chat keys at it.
void official_sync_source_into_settings(Json& settings, const std::vector<Json>& models, bool seeding);

// The same with the cached model list of the settings; false (and no change) when
// that list is empty.
bool sync_official_cached_models_into_settings(Json& settings);

// True when the model item declares chat among its capabilities.
bool official_model_is_chat_capable(const Json& item);

}  // namespace vantor::official_support
