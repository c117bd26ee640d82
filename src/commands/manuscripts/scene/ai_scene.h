#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

// Scene documents proposed by the editor or a model, made into well-formed ones.
namespace vantor::commands::manuscripts::scene {

// A complete scene document from a proposal: every value the proposal gives that fits
// is taken, the rest comes from `base` (the package's current scene) and the clip
// summaries; scenes, overlays, transitions, `baseMedia` and `render` are rebuilt with
// their fixed keys and entities go through the entity normaliser (whose drawing keys
// are still copied as given). A proposal without scenes gives the base unchanged.
Json normalize_ai_remotion_scene(const Json& proposal, const Json& base, const Json& clips, std::string_view title);

// Whether the instructions ask for visible text (titles, captions, overlays) rather
// than refusing it; refusals win.
bool instructions_request_visual_text_layers(std::string_view instructions);

// Clears the titles, bodies and overlays of every scene.
void strip_incidental_remotion_text_layers(Json& scene);

// The model step that would write a whole scene from the user's instructions. It is
// switched off: it always fails with "该生成功能已关闭".
Result<Json> run_animation_director_subagent();

}  // namespace vantor::commands::manuscripts::scene
