#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// Scene documents proposed by the editor or a model, made into well-formed ones.
namespace vantor::manuscripts::scene {

// A complete scene document from a proposal: every value the proposal gives that fits
// is taken, the rest comes from `base` (the package's current scene) and the clip
// summaries; scenes, overlays, transitions, `baseMedia` and `render` are rebuilt with
// their fixed keys and entities go through the entity normaliser (whose drawing keys
// are still copied as given). A proposal without scenes gives the base unchanged.
Json normalize_ai_remotion_scene(const Json& proposal, const Json& base, const Json& clips, std::string_view title);

// The bounds every scene is held to: the largest frame, frame rate and length the render
// produces (remotion/render.mjs clamps to the same values). A scene beyond them is
// refused where it is accepted rather than silently rendered smaller.
inline constexpr std::int64_t kSceneMinSide = 16;
inline constexpr std::int64_t kSceneMaxSide = 8192;
inline constexpr std::int64_t kSceneMinFps = 1;
inline constexpr std::int64_t kSceneMaxFps = 120;
inline constexpr std::int64_t kSceneMaxFrames = 30 * 60 * 60;

// Refuses a normalised scene whose width, height, fps, total durationInFrames or any
// scene's startFrame or durationInFrames lies outside those bounds, naming the field,
// its range and the value given.
Result<void> check_scene_bounds(const Json& scene);

// Whether the instructions ask for visible text (titles, captions, overlays) rather
// than refusing it; refusals win.
bool instructions_request_visual_text_layers(std::string_view instructions);

// Clears the titles, bodies and overlays of every scene.
void strip_incidental_remotion_text_layers(Json& scene);

// The model step that would write a whole scene from the user's instructions. It is
// switched off: it always fails with "该生成功能已关闭".
Result<Json> run_animation_director_subagent();

}  // namespace vantor::manuscripts::scene
