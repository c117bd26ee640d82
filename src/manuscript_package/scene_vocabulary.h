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

// The entity's `animations` rebuilt one for one as {id, kind, fromFrame,
// durationInFrames, params}, clamped to `span` frames; vertical offsets of falls are
// made relative to `anchor_override`, else the entity's own y.
Json normalize_entity_animations(const Json& entity, std::int64_t span, std::optional<double> anchor_override);

// One scene entity made fit for the render: id, timing clamped to the scene, position
// mode with its reference size, the y of an absolute fall moved to its floor and the
// animations rebuilt. Not done yet: the drawing keys (x, width, height, rotation,
// scale, opacity, colours, text metrics, shape parts, children) are copied as given,
// without defaults or range checks.
Json normalize_scene_entity(const Json& entity, std::int64_t scene_length, std::int64_t width, std::int64_t height,
                            std::int64_t video_width, std::int64_t video_height);

}  // namespace vantor::manuscript_package
