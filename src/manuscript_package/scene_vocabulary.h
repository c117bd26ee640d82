#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The closed vocabularies of the scene document (animation kinds, overlay animations,
// transition timings, directions and presentations, position modes) and the rebuilding
// of entities and their animations from what a model or the editor proposed. Free
// words map onto the canonical values; nothing here fails or touches files. Missing
// ids are drawn from the clock.
namespace vantor::manuscript_package {

// Trimmed and ASCII-folded: pop/spring/scale-in/spring-pop, fade-out/exit,
// fall-bounce/fall/drop/bounce, float, slide-in-left/slide-left/from-left,
// slide-in-right/slide-right/from-right, slide-up/from-bottom, slide-down/from-top;
// anything else "fade-in".
std::string normalize_entity_animation_kind(std::optional<std::string_view> kind);
// Trimmed and folded: "fade-up", "slide-left" (also slide-in-left, from-left), "pop"
// (also scale-in, spring-pop); anything else "fade-in".
std::string normalize_overlay_animation(std::optional<std::string_view> animation);
// Trimmed, case-sensitive: linear, spring, ease-in, ease-out, ease-in-out,
// cubic-bezier; anything else "linear".
std::string normalize_transition_timing(std::optional<std::string_view> timing);
// Trimmed, case-sensitive: from-top, from-left, from-right, from-bottom; else null.
Json normalize_transition_direction(std::optional<std::string_view> direction);
// Trimmed, case-sensitive: fade, wipe, flip, slide, iris, clockWipe; else "fade".
std::string normalize_transition_presentation(std::optional<std::string_view> presentation);
// Trimmed and folded: video-space/video/media-space/media give "video-space"; anything
// else "canvas-space".
std::string normalize_entity_position_mode(std::optional<std::string_view> mode);

// The entity's numeric `y`, else the numeric `y` of its `style` object.
std::optional<double> entity_axis_value(const Json& entity);

// A fall given in absolute coordinates that starts at the entity's own y: the floor it
// lands on and the start relative to that floor.
struct FallBounceCorrection {
  double floor = 0.0;
  double corrected_start = 0.0;
};
std::optional<FallBounceCorrection> detect_absolute_fall_bounce_correction(const Json& animation,
                                                                            std::optional<double> entity_y);

// One animation of an entity as {durationInFrames, fromFrame, id, kind, params}: the
// kind canonical, legacy parameters beside `params` moved into it, the positions of a
// fall made offsets (an absolute fall starting on the entity, `own_y`, lands on floor
// offset 0; other top-level positions count from `base_y`), and its frame window
// clamped into the entity's `lifetime`. A missing id is drawn from the clock.
Json normalize_entity_animation(Json animation, std::optional<double> own_y, std::optional<double> base_y,
                                std::int64_t lifetime);

// The entity's `animations` rebuilt one for one by `normalize_entity_animation`, with
// the entity's own y and, as base, `anchor_override` when given, else that own y.
Json normalize_entity_animations(const Json& entity, std::int64_t span, std::optional<double> anchor_override);

// What one scene gives each of its entities: its length in frames and the sizes that
// positions are measured against.
struct SceneEntityContext {
  std::int64_t scene_frames = 0;
  std::int64_t base_media_width = 0;
  std::int64_t base_media_height = 0;
  std::int64_t composition_width = 0;
  std::int64_t composition_height = 0;
};

// A model-written entity as the flat object of 31 keys the render reads: defaults
// filled, drawing properties lifted from its `style`, its frame window clamped into the
// scene, the position mode with its reference size (the base media's in video space,
// the composition's otherwise), an absolute fall moved onto its floor, the animations
// rebuilt; `style`, unknown keys and the `content`/`svg` spellings are dropped.
// Children are copied as given. Any JSON value gives a complete entity.
Json normalize_ai_scene_entity(Json entity, const SceneEntityContext& context);

// The same for a scene of `scene_length` frames on a `width` × `height` composition
// over base media of `video_width` × `video_height`.
Json normalize_scene_entity(const Json& entity, std::int64_t scene_length, std::int64_t width, std::int64_t height,
                            std::int64_t video_width, std::int64_t video_height);

// A scene's text overlay as {align, animation, backgroundColor, color, durationInFrames,
// fontSize, id, position, startFrame, text}: values from the overlay (drawing ones also
// from its `style`), defaults for the rest, the frame window clamped into the scene.
Json normalize_scene_overlay(Json overlay, std::int64_t scene_length);

// A transition between two clips with its fixed keys and canonical vocabulary; none
// when either clip id is not text that is non-blank after trimming.
std::optional<Json> normalize_scene_transition(Json transition);

}  // namespace vantor::manuscript_package
