#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// One title of a cover's title group: its text (trimmed, never blank) and its type
// ("main" when none).
struct CoverTitle {
  std::string text;
  std::string type;
};

// The prompt switches a request gives; one it leaves out takes the prompt's default.
struct CoverPromptSwitches {
  std::optional<bool> learn_typography;
  std::optional<bool> learn_color_mood;
  std::optional<bool> beautify_face;
  std::optional<bool> replace_background;
};

// The request of "cover:generate". Texts are trimmed; a blank one counts as none.
struct CoverGenerationRequest {
  std::int64_t count = 1;  // 1..4
  std::optional<std::string> template_name;
  // What the request names of the image call; each is stored with the covers only when given.
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> quality;
  std::vector<CoverTitle> titles;
  bool prompt_title_mode = false;  // "titleMode" "prompt"
  std::optional<std::string> title_prompt;
  std::optional<std::string> title_guide;
  std::optional<std::string> style_hint;
  CoverPromptSwitches prompt_switches;
  std::optional<std::string> template_image;
  std::optional<std::string> base_image;
  std::vector<std::string> reference_images;
  bool allow_placeholder_fallback = false;
  // The image route the request chooses instead of the configured one (the same keys the
  // other generation channels take at their top level).
  ai_model_manager::ModelOverrides overrides;
};

// Reads that request once from the channel payload: "count" (a whole number, clamped
// into 1..4), "templateName", "provider", "providerTemplate", "model", "quality",
// "titles" (a list of {text, type}), "titleMode", "titlePrompt", "titleGuide",
// "styleHint", "promptSwitches" ({learnTypography, learnColorMood, beautifyFace,
// replaceBackground}, booleans), "templateImage", "baseImage", "referenceImages" (a list
// of texts), "allowPlaceholderFallback" (a boolean), the route's own keys ("baseURL" /
// "baseUrl" / "base_url", "apiKey" / "api_key", "modelName" / "model_name",
// "provider_template", "sourceId" / "source_id", "presetId" / "preset_id", "protocol",
// "reasoningEffort" / "reasoning_effort", "runtimeMode" / "runtime_mode") and "prompt",
// which older callers send and which is not used: the prompt is always built. Null
// counts as absent; any other key, or a value of the wrong kind, is refused naming the
// field.
Result<CoverGenerationRequest> read_cover_generation_request(const Json& payload);

// Generates the requested covers through the configured image provider (or the route
// the request chooses), or as placeholder cards where the request allows them, records
// them with one "cover-generation" work item, rewrites the cover catalogue and answers
// {"assets": [...], "success": true}. Nothing is recorded unless every cover was made.
Result<Json> generate_covers(const state::AppHandle& app, AppState& state, const CoverGenerationRequest& request);

// The Chinese instruction prompt of one cover request, built from its template, image,
// title, style and switch fields. Lines joined with "\n".
std::string build_cover_generation_prompt(const CoverGenerationRequest& request);

// The request object of one image call: "prompt", "count" 1, "quality" (or null),
// "aspectRatio" "3:4", and with reference images (template, base, then the others,
// adjacent repeats collapsed, at most 4) "generationMode" "reference-guided" and
// "referenceImages".
Json build_cover_generation_request_payload(const CoverGenerationRequest& request, const std::string& prompt);

}  // namespace vantor::library
