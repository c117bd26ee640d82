#include "manuscripts/scene/ai_scene.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/scene_values.h"
#include "manuscript_package/scene_vocabulary.h"
#include "manuscript_package/timeline.h"

namespace vantor::manuscripts::scene {

namespace mp = manuscript_package;
using mp::json_values::array_member;
using mp::json_values::text_member;

namespace {

constexpr std::int64_t kAiSceneDefaultFps = 30;
constexpr std::int64_t kAiSceneMinimumSize = 320;
constexpr std::int64_t kAiSceneMinimumFrames = 12;

std::optional<std::int64_t> whole_member(const Json& object, std::string_view key) {
  return json_whole_i64(json_member(&object, key));
}

// The first source that has the key (whatever it holds, null included), else the
// fallback.
Json first_present(std::initializer_list<const Json*> sources, std::string_view key, Json fallback) {
  for (const Json* source : sources) {
    if (!source->is_object()) continue;
    if (auto found = source->find(key); found != source->end()) return *found;
  }
  return fallback;
}

bool is_non_blank_text(const Json* value) {
  return value != nullptr && value->is_string() && !is_blank(value->get_ref<const std::string&>());
}

std::optional<std::string_view> text_view(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// The scene a proposed scene falls back to when the base has none at its place: one
// sized and named after the matching clip summary.
Json scene_fallback_from_clip(const Json& proposed, std::size_t index, const Json& clips, std::int64_t fps) {
  static const Json kNoClip = Json::object();
  const Json* clip = nullptr;
  const Json* clip_id = json_member(&proposed, "clipId");
  const bool proposes_clip = clip_id != nullptr && clip_id->is_string();
  if (proposes_clip && clips.is_array()) {
    for (const Json& candidate : clips) {
      if (text_member(candidate, "clipId") == clip_id->get_ref<const std::string&>()) {
        clip = &candidate;
        break;
      }
    }
  }
  if (clip == nullptr && clips.is_array() && index < clips.size()) clip = &clips[index];
  if (clip == nullptr) clip = &kNoClip;

  const std::string number = std::to_string(index + 1);
  const Json* asset_id = json_member(clip, "assetId");
  const bool without_source = !proposes_clip && !(asset_id != nullptr && asset_id->is_string());
  std::int64_t frames = 90;
  if (!without_source) {
    const auto duration = whole_member(*clip, "durationMs");
    const double seconds = duration && *duration > 0 ? static_cast<double>(*duration) / 1000.0 : 3.0;
    frames = std::max<std::int64_t>(mp::round_half_away_saturating(seconds * static_cast<double>(fps)), 24);
  }
  static constexpr const char* kPresets[] = {"slow-zoom-in", "pan-left", "pan-right", "slide-up", "slow-zoom-out"};
  const bool audio = text_member(*clip, "assetKind") == "audio";
  return Json{{"assetId", without_source ? Json(nullptr) : first_present({clip}, "assetId", nullptr)},
              {"assetKind", without_source ? Json("unknown") : first_present({clip}, "assetKind", "unknown")},
              {"clipId", without_source ? Json(nullptr) : first_present({clip}, "clipId", nullptr)},
              {"durationInFrames", frames},
              {"id", "scene-" + number},
              {"motionPreset", audio ? "static" : kPresets[index % 5]},
              {"overlayBody", nullptr},
              {"overlayTitle", first_present({&proposed}, "overlayTitle",
                                             first_present({clip}, "name", "场景 " + number))},
              {"src", without_source ? Json("") : first_present({clip}, "mediaPath", "")},
              {"trimInFrames", 0}};
}

// A clip or asset reference: the proposed value when the key exists, else the
// fallback's; the trimmed text when it is not blank, else null.
Json scene_reference(const Json& proposed, const Json& fallback, std::string_view key) {
  const Json chosen = first_present({&proposed, &fallback}, key, nullptr);
  if (is_non_blank_text(&chosen)) return std::string(trim_text(chosen.get_ref<const std::string&>()));
  return nullptr;
}

// Overlays whose text (or, without a text key, content) is not blank, rebuilt.
Json scene_overlays(const Json& proposed, std::int64_t scene_length) {
  Json overlays = Json::array();
  const Json* given = array_member(proposed, "overlays");
  if (given == nullptr) return overlays;
  for (const Json& overlay : *given) {
    const bool has_text = overlay.is_object() && overlay.contains("text");
    if (!is_non_blank_text(json_member(&overlay, has_text ? "text" : "content"))) continue;
    overlays.push_back(mp::normalize_scene_overlay(overlay, scene_length));
  }
  return overlays;
}

Json scene_transitions(const Json* given) {
  Json transitions = Json::array();
  if (given == nullptr) return transitions;
  for (const Json& transition : *given) {
    if (auto normalized = mp::normalize_scene_transition(transition)) transitions.push_back(std::move(*normalized));
  }
  return transitions;
}

bool is_motion_preset(std::string_view preset) {
  for (std::string_view known :
       {"static", "pan-left", "pan-right", "slide-up", "slide-down", "slow-zoom-in", "slow-zoom-out"}) {
    if (preset == known) return true;
  }
  return false;
}

}  // namespace

Json normalize_ai_remotion_scene(const Json& proposal, const Json& base, const Json& clips, std::string_view title) {
  const Json* proposed_scenes = array_member(proposal, "scenes");
  if (proposed_scenes == nullptr || proposed_scenes->empty()) return base;
  static const Json kNone = Json::array();
  const Json* base_scenes_value = array_member(base, "scenes");
  const Json& base_scenes = base_scenes_value != nullptr ? *base_scenes_value : kNone;

  std::int64_t fps = kAiSceneDefaultFps;
  if (auto value = whole_member(proposal, "fps"); value && *value > 0) {
    fps = *value;
  } else if (auto stored = whole_member(base, "fps")) {
    fps = *stored;
  }
  const auto dimension = [&](std::string_view key, std::int64_t fallback) {
    if (auto value = whole_member(proposal, key); value && *value >= kAiSceneMinimumSize) return *value;
    return whole_member(base, key).value_or(fallback);
  };
  const std::int64_t width = dimension("width", 1080);
  const std::int64_t height = dimension("height", 1920);
  const Json* proposed_color = json_member(&proposal, "backgroundColor");
  const Json background = is_non_blank_text(proposed_color) ? *proposed_color : Json("#05070b");

  const Json proposed_media = first_present({&proposal}, "baseMedia", Json::object());
  const Json base_media = first_present({&base}, "baseMedia", Json::object());
  const auto video_dimension = [&](std::string_view key, std::int64_t fallback) {
    for (const Json* media : {&proposed_media, &base_media}) {
      if (auto value = whole_member(*media, key); value && *value > 0) return *value;
    }
    return fallback;
  };
  const std::int64_t video_width = video_dimension("width", width);
  const std::int64_t video_height = video_dimension("height", height);

  Json scenes = Json::array();
  std::int64_t cursor = 0;
  for (std::size_t index = 0; index < proposed_scenes->size(); ++index) {
    const Json& proposed = (*proposed_scenes)[index];
    const Json fallback =
        index < base_scenes.size() ? base_scenes[index] : scene_fallback_from_clip(proposed, index, clips, fps);

    std::int64_t length = whole_member(fallback, "durationInFrames").value_or(90);
    if (auto asked = whole_member(proposed, "durationInFrames"); asked && *asked > 0) length = *asked;
    length = std::max(length, kAiSceneMinimumFrames);
    const std::int64_t start = std::max<std::int64_t>(whole_member(proposed, "startFrame").value_or(cursor), 0);

    Json clip_id = scene_reference(proposed, fallback, "clipId");
    Json asset_id = scene_reference(proposed, fallback, "assetId");
    const bool has_media = !clip_id.is_null() || !asset_id.is_null();
    const Json* fallback_kind = json_member(&fallback, "assetKind");

    Json preset = first_present({&fallback}, "motionPreset", nullptr);
    if (!preset.is_string()) preset = "static";
    if (auto asked = text_view(json_member(&proposed, "motionPreset"))) {
      const std::string_view trimmed = trim_text(*asked);
      if (is_motion_preset(trimmed)) preset = std::string(trimmed);
    }

    const mp::SceneEntityContext entity_context{.scene_frames = length,
                                                .base_media_width = video_width,
                                                .base_media_height = video_height,
                                                .composition_width = width,
                                                .composition_height = height};
    Json entities = Json::array();
    if (const Json* given = array_member(proposed, "entities")) {
      for (const Json& entity : *given) {
        entities.push_back(mp::normalize_ai_scene_entity(entity, entity_context));
      }
    }
    scenes.push_back(
        {{"assetId", std::move(asset_id)},
         {"assetKind", has_media && fallback_kind != nullptr && fallback_kind->is_string() ? *fallback_kind
                                                                                          : Json("unknown")},
         {"clipId", std::move(clip_id)},
         {"durationInFrames", length},
         {"entities", std::move(entities)},
         {"id", first_present({&proposed, &fallback}, "id", "scene-" + std::to_string(index + 1))},
         {"motionPreset", std::move(preset)},
         {"overlayBody", first_present({&proposed, &fallback}, "overlayBody", nullptr)},
         {"overlayTitle", first_present({&proposed, &fallback}, "overlayTitle", nullptr)},
         {"overlays", scene_overlays(proposed, length)},
         {"src", has_media ? first_present({&proposed, &fallback}, "src", "") : Json("")},
         {"startFrame", start},
         {"trimInFrames", first_present({&proposed, &fallback}, "trimInFrames", 0)}});
    // The cursor never moves back, so the document is at least as long as its scenes.
    cursor = std::max(saturating_add(cursor, length), saturating_add(start, length));
  }

  const std::string scene_title = text_member(proposal, "title").value_or(std::string(title));
  const Json* proposed_mode = json_member(&proposal, "renderMode");
  const Json* base_mode = json_member(&base, "renderMode");
  const Json* mode_value = proposed_mode != nullptr && proposed_mode->is_string() ? proposed_mode : base_mode;
  std::string render_mode = "motion-layer";
  if (auto mode = text_view(mode_value); mode && (*mode == "full" || *mode == "motion-layer")) render_mode = *mode;

  const std::int64_t total = std::max<std::int64_t>(cursor, 1);
  const auto media_value = [&](std::string_view key, Json fallback) {
    return first_present({&proposed_media, &base_media}, key, std::move(fallback));
  };
  const Json base_media_object = {
      {"durationMs", media_value("durationMs", mp::round_half_away_saturating(static_cast<double>(total) /
                                                                       static_cast<double>(fps) * 1000.0))},
      {"height", media_value("height", video_height)},
      {"outputPath", media_value("outputPath", nullptr)},
      {"sourceAssetIds", media_value("sourceAssetIds", Json::array())},
      {"status", media_value("status", "ready")},
      {"updatedAt", media_value("updatedAt", nullptr)},
      {"width", media_value("width", video_width)}};

  const Json* transitions = array_member(proposal, "transitions");
  if (transitions == nullptr) transitions = array_member(base, "transitions");
  const Json* render = json_member(&proposal, "render");
  if (render == nullptr) render = json_member(&base, "render");

  return Json{
      {"backgroundColor", background},
      {"baseMedia", base_media_object},
      {"durationInFrames", total},
      {"entryCompositionId", first_present({&proposal, &base}, "entryCompositionId", "VantorVideoMotion")},
      {"ffmpegRecipe", first_present({&proposal, &base}, "ffmpegRecipe",
                                     Json{{"artifacts", Json::array()}, {"operations", Json::array()}, {"summary", nullptr}})},
      {"fps", fps},
      {"height", height},
      {"render", mp::normalized_remotion_render_config(render, scene_title, render_mode)},
      {"renderMode", render_mode},
      {"sceneItemTransforms", first_present({&proposal, &base}, "sceneItemTransforms", Json::object())},
      {"scenes", std::move(scenes)},
      {"title", scene_title},
      {"transitions", scene_transitions(transitions)},
      {"version", 2},
      {"width", width}};
}

Result<void> check_scene_bounds(const Json& scene) {
  const auto within = [](const Json& holder, std::string_view key, const std::string& field, std::int64_t low,
                         std::int64_t high) -> Result<void> {
    const Json* value = json_member(&holder, key);
    if (value == nullptr || value->is_null()) return {};
    const auto whole = json_whole_i64(value);
    if (whole && *whole >= low && *whole <= high) return {};
    return fail(fmt::format("场景参数 {} 超出范围：应为 {}–{}，实际为 {}", field, low, high, value->dump()));
  };
  for (const auto& [key, low, high] : {std::tuple{"width", kSceneMinSide, kSceneMaxSide},
                                       std::tuple{"height", kSceneMinSide, kSceneMaxSide},
                                       std::tuple{"fps", kSceneMinFps, kSceneMaxFps}}) {
    if (auto checked = within(scene, key, key, low, high); !checked) return checked;
  }
  if (const Json* scenes = array_member(scene, "scenes")) {
    for (std::size_t index = 0; index < scenes->size(); ++index) {
      const Json& item = (*scenes)[index];
      const std::string prefix = fmt::format("scenes[{}].", index);
      if (auto checked = within(item, "startFrame", prefix + "startFrame", 0, kSceneMaxFrames - 1); !checked) {
        return checked;
      }
      if (auto checked = within(item, "durationInFrames", prefix + "durationInFrames", 1, kSceneMaxFrames);
          !checked) {
        return checked;
      }
    }
  }
  return within(scene, "durationInFrames", "durationInFrames", 1, kSceneMaxFrames);
}

bool instructions_request_visual_text_layers(std::string_view instructions) {
  const std::string text = http_utils::text::unicode_lower(trim_text(instructions));
  if (text.empty()) return false;
  const auto contains_any = [&](std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
  };
  // Refusals win: "no caption" must not count as asking for a caption.
  if (contains_any({"不要标题", "不要字幕", "不要说明", "不要文案", "不需要标题", "不需要字幕", "不需要说明",
                    "不需要文案", "只要动画", "纯动画", "only animation", "no title", "no subtitle", "no caption",
                    "no overlay"})) {
    return false;
  }
  return contains_any({"加标题", "显示标题", "带标题", "片头标题", "加字幕", "字幕", "caption", "文案", "屏幕文字",
                       "文字说明", "文字提示", "overlay", "title card", "on-screen text", "text overlay",
                       "subtitle"});
}

void strip_incidental_remotion_text_layers(Json& scene) {
  if (!scene.is_object() || !scene.contains("scenes") || !scene["scenes"].is_array()) return;
  for (Json& item : scene["scenes"]) {
    if (!item.is_object()) continue;
    item["overlayTitle"] = nullptr;
    item["overlayBody"] = nullptr;
    item["overlays"] = Json::array();
  }
}

Result<Json> run_animation_director_subagent() { return fail("该生成功能已关闭"); }

}  // namespace vantor::manuscripts::scene
