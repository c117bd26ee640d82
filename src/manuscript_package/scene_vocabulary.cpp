/*
 * Turns loosely written entities, overlays, animations and transitions into JSON objects with a
 * settled set of keys, known words and frame ranges that fit their span. The word functions map
 * aliases to one spelling and fall back to a default. An entity is handled first as a whole,
 * fixing its frames and its resting y, and both results are then passed down to its animations,
 * which depend on them. No state is shared, but objects without an "id" get a generated one.
 */
#include "manuscript_package/scene_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "manuscript_package/package_json.h"

namespace vantor::manuscript_package {

namespace {

// Missing text becomes an empty word, which matches no alias list, so callers end at their
// default.
std::string folded_word(std::optional<std::string_view> text) {
  return ascii_lower(trim_text(text.value_or("")));
}

bool word_is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The view points into the object's own string, so the object must outlive it and that member must
// not be changed or moved meanwhile.
std::optional<std::string_view> string_view_member(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::optional<double> number_member(const Json* object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool has_key(const Json& object, std::string_view key) { return object.is_object() && object.contains(key); }

// JSON has no way to write NaN or infinity, so such a result is stored as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Start at `start` (clamped into the span) for the requested length, kept inside it.
std::pair<std::int64_t, std::int64_t> clamp_to_span(std::int64_t start, std::int64_t requested, std::int64_t span) {
  // A span of zero or less counts as one frame, which keeps the clamp bounds valid. With span 100,
  // start 95 and a request of 30 give {95, 5}; start 200 gives {99, 1}. The length is at least 1
  // and the range ends within the span.
  const std::int64_t frames = std::max<std::int64_t>(span, 1);
  start = std::clamp<std::int64_t>(start, 0, frames - 1);
  const std::int64_t room = std::max<std::int64_t>(frames - start, 1);
  return {start, std::min(std::max<std::int64_t>(requested, 1), room)};
}

}  // namespace

// Case and outer spaces don't matter: " Drop " gives "fall-bounce". Unknown or missing kinds
// become "fade-in".
std::string normalize_entity_animation_kind(std::optional<std::string_view> kind) {
  const std::string word = folded_word(kind);
  if (word_is_one_of(word, {"pop", "spring", "scale-in", "spring-pop"})) return "pop";
  if (word_is_one_of(word, {"fade-out", "exit"})) return "fade-out";
  if (word_is_one_of(word, {"fall-bounce", "fall", "drop", "bounce"})) return "fall-bounce";
  if (word == "float") return "float";
  if (word_is_one_of(word, {"slide-in-left", "slide-left", "from-left"})) return "slide-in-left";
  if (word_is_one_of(word, {"slide-in-right", "slide-right", "from-right"})) return "slide-in-right";
  // A rise into place comes from the bottom, a descent from the top.
  if (word_is_one_of(word, {"slide-up", "from-bottom"})) return "slide-up";
  if (word_is_one_of(word, {"slide-down", "from-top"})) return "slide-down";
  return "fade-in";
}

// Overlays have their own, smaller vocabulary, so the two functions are not interchangeable:
// "spring" is "pop" for an entity but "fade-in" here, and "slide-in-left" becomes "slide-left".
std::string normalize_overlay_animation(std::optional<std::string_view> animation) {
  const std::string word = folded_word(animation);
  if (word == "fade-up") return "fade-up";
  if (word_is_one_of(word, {"slide-left", "slide-in-left", "from-left"})) return "slide-left";
  if (word_is_one_of(word, {"pop", "scale-in", "spring-pop"})) return "pop";
  return "fade-in";
}

// Only trimmed, not lowercased, so "Spring" is unknown and becomes "linear".
std::string normalize_transition_timing(std::optional<std::string_view> timing) {
  const std::string_view word = trim_text(timing.value_or(""));
  if (word_is_one_of(word, {"linear", "spring", "ease-in", "ease-out", "ease-in-out", "cubic-bezier"})) {
    return std::string(word);
  }
  return "linear";
}

// An unknown or missing direction gives JSON null instead of a default word.
Json normalize_transition_direction(std::optional<std::string_view> direction) {
  const std::string_view word = trim_text(direction.value_or(""));
  if (word_is_one_of(word, {"from-top", "from-left", "from-right", "from-bottom"})) return std::string(word);
  return nullptr;
}

// The match keeps case because "clockWipe" has a capital; folding the word would make it
// unreachable.
std::string normalize_transition_presentation(std::optional<std::string_view> presentation) {
  const std::string_view word = trim_text(presentation.value_or(""));
  if (word_is_one_of(word, {"fade", "wipe", "flip", "slide", "iris", "clockWipe"})) return std::string(word);
  return "fade";
}

std::string normalize_entity_position_mode(std::optional<std::string_view> mode) {
  const std::string word = folded_word(mode);
  if (word_is_one_of(word, {"video-space", "video", "media-space", "media"})) return "video-space";
  return "canvas-space";
}

// A "y" that is not a number, null included, falls through to the style's "y".
std::optional<double> entity_axis_value(const Json& entity) {
  if (auto y = number_member(&entity, "y")) return y;
  return number_member(json_member(&entity, "style"), "y");
}

// Recognises a fall written in absolute positions: it starts where the entity stands and lands
// somewhere else. With entity y 100, fromY 100 and floorY 600 the result is floor 600 and a start
// of -500 relative to that floor.
std::optional<FallBounceCorrection> detect_absolute_fall_bounce_correction(const Json& animation,
                                                                            std::optional<double> entity_y) {
  if (normalize_entity_animation_kind(string_view_member(animation, "kind")) != "fall-bounce") return std::nullopt;
  if (!entity_y) return std::nullopt;
  const Json* params = json_member(&animation, "params");
  std::optional<double> start = number_member(params, "fromY");
  if (!start) start = number_member(&animation, "fromY");
  std::optional<double> floor;
  // The mere presence of "floorY" in the params hides their "toY", even when it is not a number;
  // the search then goes on beside the params.
  if (params != nullptr && params->is_object() && params->contains("floorY")) {
    floor = number_member(params, "floorY");
  } else {
    floor = number_member(params, "toY");
  }
  if (!floor) floor = number_member(&animation, "floorY");
  if (!floor) floor = number_member(&animation, "toY");
  if (!start || !floor) return std::nullopt;
  // Positions within 1 count as equal. A floor near 0 is taken as an offset that is already
  // relative, and a floor near the entity's y leaves no fall to correct, so neither is converted.
  if (std::abs(*start - *entity_y) > 1.0 || std::abs(*floor) <= 1.0 || std::abs(*floor - *entity_y) <= 1.0) {
    return std::nullopt;
  }
  return FallBounceCorrection{*floor, *start - *floor};
}

// `own_y` is the entity's y as written and serves to detect absolute falls; `base_y` is the y that
// other absolute positions are measured from. The result keeps five keys, so a loose setting
// survives only if it is moved into "params" below.
Json normalize_entity_animation(Json element, std::optional<double> own_y, std::optional<double> base_y,
                                std::int64_t lifetime) {
  const std::string kind = normalize_entity_animation_kind(string_view_member(element, "kind"));
  const Json* given_params = json_member(&element, "params");
  Json params = given_params != nullptr && given_params->is_object() ? *given_params : Json::object();
  // Values already in the params win, null included; loose ones only fill gaps.
  for (const char* key : {"fromX", "fromScale", "amplitude", "decay"}) {
    if (!params.contains(key) && has_key(element, key)) params[key] = element[key];
  }
  if (!params.contains("bounces")) {
    if (has_key(element, "bounces")) {
      params["bounces"] = element["bounces"];
    } else if (has_key(element, "bounceCount")) {
      params["bounces"] = element["bounceCount"];
    }
  }
  if (kind == "fall-bounce") {
    if (auto correction = detect_absolute_fall_bounce_correction(element, own_y)) {
      // Overwrites existing values on purpose: the floor becomes the entity's resting place, so
      // the landing offset is 0 and the start is counted from there.
      params["fromY"] = finite_or_null(correction->corrected_start);
      params["floorY"] = 0.0;
    } else {
      // Loose values are looked up before the params, and "toY" before "floorY".
      std::optional<double> start = number_member(&element, "fromY");
      if (!start) start = number_member(&params, "fromY");
      std::optional<double> floor = number_member(&element, "toY");
      if (!floor) floor = number_member(&element, "floorY");
      if (!floor) floor = number_member(&params, "toY");
      if (!floor) floor = number_member(&params, "floorY");
      // Positions beside `params` are absolute canvas coordinates.
      if (base_y) {
        // With base_y 400, a loose fromY of 100 and toY of 400 become the offsets -300 and 0.
        if (start) *start -= *base_y;
        if (floor) *floor -= *base_y;
      }
      // A key that the params already hold is left as it is, so a start read from there is not
      // written back with the base subtracted.
      if (start && !params.contains("fromY")) params["fromY"] = finite_or_null(*start);
      if (floor && !params.contains("floorY")) params["floorY"] = finite_or_null(*floor);
    }
  } else if ((kind == "slide-up" || kind == "slide-down") && !params.contains("fromY") && has_key(element, "fromY")) {
    params["fromY"] = element["fromY"];
  }

  const std::int64_t from_frame = json_whole_i64(json_member(&element, "fromFrame")).value_or(0);
  std::optional<std::int64_t> requested;
  // The first of these keys that yields a whole number decides the length.
  for (const char* key : {"durationInFrames", "frames", "durationFrames"}) {
    if ((requested = json_whole_i64(json_member(&element, key)))) break;
  }
  // Without a length the animation asks for the whole lifetime, and the clamp cuts it to what is
  // left: lifetime 90 and start 80 give 10 frames. The minimum of 12 is cut the same way for a
  // shorter lifetime.
  const auto [clamped_start, length] =
      clamp_to_span(from_frame, requested.value_or(std::max<std::int64_t>(lifetime, 12)), lifetime);
  // The id is moved out last, since `element` is not read afterwards.
  Json id = has_key(element, "id") ? std::move(element["id"]) : Json(make_id("entity-animation"));
  return Json{{"durationInFrames", length},
              {"fromFrame", clamped_start},
              {"id", std::move(id)},
              {"kind", kind},
              {"params", std::move(params)}};
}

// The override replaces only the base for offsets. Detection still needs the written y, because an
// absolute fall is recognised by starting there. `span` is the entity's length, so animation
// frames are limited to it. Without an "animations" array the result is an empty one.
Json normalize_entity_animations(const Json& entity, std::int64_t span, std::optional<double> anchor_override) {
  const std::optional<double> own_y = entity_axis_value(entity);
  const std::optional<double> base_y = anchor_override ? anchor_override : own_y;
  Json rebuilt = Json::array();
  const Json* source = json_values::array_member(entity, "animations");
  if (source == nullptr) return rebuilt;
  for (const Json& element : *source) rebuilt.push_back(normalize_entity_animation(element, own_y, base_y, span));
  return rebuilt;
}

// Builds a new object, so keys not named below are dropped, and `pick` gives each listed key a
// value, possibly null. Style values count only for the keys that allow them.
Json normalize_ai_scene_entity(Json entity, const SceneEntityContext& context) {
  static const Json kNoStyle = Json::object();
  const Json* style_value = json_member(&entity, "style");
  const Json& style = style_value != nullptr ? *style_value : kNoStyle;
  // The entity's key when present (null included), else the style's, else the default.
  const auto pick = [&](std::string_view key, bool from_style, Json fallback) -> Json {
    if (const Json* own = json_member(&entity, key)) return *own;
    if (from_style) {
      if (const Json* styled = json_member(&style, key)) return *styled;
    }
    return fallback;
  };

  // Missing times mean the whole scene. In a scene of 150 frames, a start of 120 without a
  // duration leaves 30.
  const auto [start, length] =
      clamp_to_span(json_whole_i64(json_member(&entity, "startFrame")).value_or(0),
                    json_whole_i64(json_member(&entity, "durationInFrames")).value_or(context.scene_frames),
                    context.scene_frames);

  std::optional<std::string_view> mode_word;
  // A "positionMode" on the entity hides the style's even when it is not text, and then means
  // "canvas-space".
  if (has_key(entity, "positionMode")) {
    mode_word = string_view_member(entity, "positionMode");
  } else {
    mode_word = string_view_member(style, "positionMode");
  }
  const std::string mode = normalize_entity_position_mode(mode_word);
  const bool video_space = mode == "video-space";

  const std::optional<double> own_y = entity_axis_value(entity);
  std::optional<double> floor;
  if (const Json* animations = json_values::array_member(entity, "animations")) {
    // The first absolute fall found sets the resting place; later ones do not change it.
    for (const Json& animation : *animations) {
      if (auto correction = detect_absolute_fall_bounce_correction(animation, own_y)) {
        floor = correction->floor;
        break;
      }
    }
  }

  Json normalized = Json::object();
  normalized["id"] = has_key(entity, "id") ? entity["id"] : Json(make_id("entity"));
  normalized["type"] = pick("type", false, "text");
  normalized["positionMode"] = mode;
  // Coordinates refer to the base media in video space and to the composition otherwise, so the
  // default reference size follows the mode.
  normalized["referenceWidth"] =
      pick("referenceWidth", true, video_space ? context.base_media_width : context.composition_width);
  normalized["referenceHeight"] =
      pick("referenceHeight", true, video_space ? context.base_media_height : context.composition_height);
  normalized["startFrame"] = start;
  normalized["durationInFrames"] = length;
  normalized["x"] = pick("x", true, 0);
  // A detected floor replaces even an explicit y. For the fall from 100 to 600, y becomes 600 and
  // the animation starts at -500, which is still 100 on the canvas.
  normalized["y"] = floor ? Json(*floor) : pick("y", true, 0);
  normalized["width"] = pick("width", true, 320);
  normalized["height"] = pick("height", true, 180);
  normalized["rotation"] = pick("rotation", true, 0);
  normalized["scale"] = pick("scale", true, 1);
  normalized["opacity"] = pick("opacity", true, 1);
  normalized["visible"] = pick("visible", false, true);
  // "content" is used only when "text" is absent; a null "text" stays null.
  normalized["text"] = pick("text", false, pick("content", false, nullptr));
  for (const char* key : {"fontSize", "fontWeight", "color", "align", "lineHeight", "fill", "stroke", "strokeWidth",
                          "radius"}) {
    normalized[key] = pick(key, true, nullptr);
  }
  normalized["shape"] = pick("shape", false, "rect");
  normalized["src"] = pick("src", false, nullptr);
  normalized["svgMarkup"] = pick("svgMarkup", false, pick("svg", false, nullptr));
  normalized["borderRadius"] = pick("borderRadius", true, nullptr);
  // Takes the clamped length, not the requested one, so animations cannot outlast the entity, and
  // the floor, so that absolute positions are measured from the new y.
  normalized["animations"] = normalize_entity_animations(entity, length, floor);
  // Children are copied as they are, without being normalized.
  normalized["children"] = pick("children", false, Json::array());
  return normalized;
}

Json normalize_scene_entity(const Json& entity, std::int64_t scene_length, std::int64_t width, std::int64_t height,
                            std::int64_t video_width, std::int64_t video_height) {
  // The sizes share one integer type and the context lists the media size before the composition
  // size, the reverse of the parameters. Naming the fields keeps them from being swapped.
  return normalize_ai_scene_entity(entity, SceneEntityContext{.scene_frames = scene_length,
                                                              .base_media_width = video_width,
                                                              .base_media_height = video_height,
                                                              .composition_width = width,
                                                              .composition_height = height});
}

// Follows the same lookup order as entities, with the overlay's own value before the style's, but
// a style that is not an object counts as empty.
Json normalize_scene_overlay(Json overlay, std::int64_t scene_length) {
  static const Json kNoStyle = Json::object();
  const Json* style_value = json_member(&overlay, "style");
  const Json& style = style_value != nullptr && style_value->is_object() ? *style_value : kNoStyle;
  const auto pick = [&](std::string_view key, bool from_style, Json fallback) -> Json {
    if (const Json* own = json_member(&overlay, key)) return *own;
    if (from_style) {
      if (const Json* styled = json_member(&style, key)) return *styled;
    }
    return fallback;
  };
  const auto [start, length] =
      clamp_to_span(json_whole_i64(json_member(&overlay, "startFrame")).value_or(0),
                    json_whole_i64(json_member(&overlay, "durationInFrames")).value_or(scene_length), scene_length);
  return Json{{"align", pick("align", true, "center")},
              {"animation", normalize_overlay_animation(string_view_member(overlay, "animation"))},
              {"backgroundColor", pick("backgroundColor", true, nullptr)},
              {"color", pick("color", true, "#ffffff")},
              {"durationInFrames", length},
              {"fontSize", pick("fontSize", true, 42)},
              {"id", has_key(overlay, "id") ? overlay["id"] : Json(make_id("overlay"))},
              {"position", pick("position", false, "center")},
              {"startFrame", start},
              {"text", pick("text", false, pick("content", false, ""))}};
}

// A transition needs a clip on both sides, so a missing, non-text or blank clip id yields nothing.
// The ids are stored trimmed.
std::optional<Json> normalize_scene_transition(Json transition) {
  const auto clip_id = [&](std::string_view key) {
    return std::string(trim_text(string_view_member(transition, key).value_or("")));
  };
  std::string left = clip_id("leftClipId");
  std::string right = clip_id("rightClipId");
  if (left.empty() || right.empty()) return std::nullopt;
  const auto pick = [&](std::string_view key, Json fallback) -> Json {
    if (const Json* own = json_member(&transition, key)) return *own;
    return fallback;
  };
  // The duration defaults to 30 frames and is raised to at least 1, so 0 or -5 becomes 1; it has
  // no upper limit here. Keys read through `pick` keep an explicit null instead of taking the
  // default.
  return Json{
      {"alignment", pick("alignment", nullptr)},
      {"bezierPoints", pick("bezierPoints", nullptr)},
      {"direction", normalize_transition_direction(string_view_member(transition, "direction"))},
      {"durationInFrames",
       std::max<std::int64_t>(json_whole_i64(json_member(&transition, "durationInFrames")).value_or(30), 1)},
      {"id", has_key(transition, "id") ? transition["id"] : Json(make_id("transition"))},
      {"leftClipId", std::move(left)},
      {"presentation", normalize_transition_presentation(string_view_member(transition, "presentation"))},
      {"presetId", pick("presetId", nullptr)},
      {"properties", pick("properties", Json::object())},
      {"rightClipId", std::move(right)},
      {"timing", normalize_transition_timing(string_view_member(transition, "timing"))},
      {"trackId", pick("trackId", nullptr)},
      {"type", pick("type", "crossfade")}};
}

}  // namespace vantor::manuscript_package
