// src/media_runtime/reference_normalize.h
//
// Media references of a new request (reference images, driving audio, source video)
// resolved against the asking session's files before the job is stored; references
// that cannot be used refuse the job.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// Resolves the text items of the array under `key` in place.
Result<void> normalize_media_reference_array(const AppState& state, std::string_view session_id, Json& request,
                                             std::string_view key);

// Resolves the text under `key` in place.
Result<void> normalize_media_reference_string(const AppState& state, std::string_view session_id, Json& request,
                                              std::string_view key);

}  // namespace vantor::media_runtime
