#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// Generates the requested covers (1 to 4) through the configured image provider, or as
// placeholder cards where the request allows them, records them with one
// "cover-generation" work item, rewrites the cover catalogue and answers
// {"assets": [...], "success": true}. Nothing is recorded unless every cover was made.
Result<Json> generate_covers(const state::AppHandle& app, AppState& state, const Json& payload);

// The Chinese instruction prompt of one cover request, built from the payload's
// template, image, title, style and switch keys; `titles` is the payload's "titles"
// array (anything else counts as empty). Lines joined with "\n".
std::string build_cover_generation_prompt(const Json& payload, const Json& titles);

// The request object of one image call: "prompt", "count" 1, "quality" (or null),
// "aspectRatio" "3:4", and with reference images (template, base, then the others,
// adjacent repeats collapsed, at most 4) "generationMode" "reference-guided" and
// "referenceImages".
Json build_cover_generation_request_payload(const Json& payload, const std::string& prompt);

}  // namespace vantor::library
