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

// Resolves the non-blank text items of the array under `key` in place (other items stay
// as they are). A missing key or a value that is not an array changes nothing. On an
// error the key keeps its old value.
Result<void> normalize_media_reference_array(const AppState& state, std::string_view session_id, Json& request,
                                             std::string_view key);

// Resolves the text under `key` in place; a missing key, a value that is not a string
// or a blank text changes nothing.
Result<void> normalize_media_reference_string(const AppState& state, std::string_view session_id, Json& request,
                                              std::string_view key);

// Passes an empty value, an "http://", "https://", "data:" or "file://" reference, or a
// path that exists; otherwise the RESOURCE_RESOLUTION_FAILED error naming key and value.
Result<void> validate_resolved_media_reference(std::string_view key, std::string_view value);

}  // namespace vantor::media_runtime
