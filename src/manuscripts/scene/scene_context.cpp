#include "manuscripts/scene/scene_context.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/scene_values.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/editor/editor_runtime.h"

namespace vantor::manuscripts::scene {

using manuscript_package::json_values::array_member;
using manuscript_package::json_values::copy_member_or;
using manuscript_package::json_values::text_member;

namespace {

constexpr std::int64_t kContextDefaultFps = 30;

// Whether frame `frame` lies in the scene's range: from its whole-number start (0 when
// it has none) for its whole-number length (1 when it has none or less than 1).
bool scene_holds_frame(const Json& scene, std::int64_t frame) {
  const __int128 start = json_whole_i64(json_member(&scene, "startFrame")).value_or(0);
  std::int64_t length = json_whole_i64(json_member(&scene, "durationInFrames")).value_or(1);
  if (length < 1) length = 1;
  return start <= frame && frame < start + length;
}

std::size_t array_size_of(const Json& object, std::string_view key) {
  const Json* items = array_member(object, key);
  return items != nullptr ? items->size() : 0;
}

Json composition_of(const Json& scene) {
  const Json* render = json_member(&scene, "render");
  return Json{
      {"backgroundColor", copy_member_or(scene, "backgroundColor", nullptr)},
      {"durationInFrames", copy_member_or(scene, "durationInFrames", 90)},
      {"entryCompositionId", copy_member_or(scene, "entryCompositionId", "VantorVideoMotion")},
      {"fps", copy_member_or(scene, "fps", kContextDefaultFps)},
      {"height", copy_member_or(scene, "height", 1920)},
      {"render", manuscript_package::normalized_remotion_render_config(
                     render, text_member(scene, "title").value_or("Motion"),
                     text_member(scene, "renderMode").value_or("motion-layer"))},
      {"renderMode", copy_member_or(scene, "renderMode", "motion-layer")},
      {"sceneCount", array_size_of(scene, "scenes")},
      {"title", copy_member_or(scene, "title", nullptr)},
      {"transitionCount", array_size_of(scene, "transitions")},
      {"width", copy_member_or(scene, "width", 1080)}};
}

}  // namespace

Json remotion_scene_summary(const Json& scene) {
  return Json{{"assetId", copy_member_or(scene, "assetId", nullptr)},
              {"clipId", copy_member_or(scene, "clipId", nullptr)},
              {"durationInFrames", copy_member_or(scene, "durationInFrames", 0)},
              {"entityCount", array_size_of(scene, "entities")},
              {"id", copy_member_or(scene, "id", nullptr)},
              {"overlayCount", array_size_of(scene, "overlays")},
              {"overlayTitle", copy_member_or(scene, "overlayTitle", nullptr)},
              {"startFrame", copy_member_or(scene, "startFrame", 0)}};
}

Json remotion_asset_summary(const Json& asset) {
  Json entry = Json::object();
  for (const char* key : {"id", "title", "kind", "src", "mimeType", "durationMs", "metadata"}) {
    entry[key] = copy_member_or(asset, key, nullptr);
  }
  return entry;
}

Json remotion_context_from_state(const Json& package_state, const std::optional<store::EditorRuntimeStateRecord>& record) {
  const Json scene = package_state.is_object() && package_state.contains("remotion")
                         ? package_state["remotion"]
                         : manuscript_package::build_default_remotion_scene("Motion", Json::array());

  const Json* video_project = json_member(&package_state, "videoProject");
  const Json* editor_project = json_member(&package_state, "editorProject");
  const Json* assets = json_member(video_project, "assets");
  if (assets == nullptr) assets = json_member(editor_project, "assets");
  Json asset_entries = Json::array();
  if (assets != nullptr && assets->is_array()) {
    for (const Json& asset : *assets) asset_entries.push_back(remotion_asset_summary(asset));
  }

  // A non-positive or not-a-number playhead counts as the start.
  const double seconds = record && record->playhead_seconds > 0.0 ? record->playhead_seconds : 0.0;
  const auto stored_fps = json_whole_i64(json_member(&scene, "fps"));
  const std::int64_t fps = stored_fps && *stored_fps >= 1 ? *stored_fps : kContextDefaultFps;
  const std::int64_t frame = manuscript_package::round_half_away_saturating(static_cast<double>(fps) * seconds);

  static const Json kNoItems = Json::array();
  const Json* scenes_value = array_member(scene, "scenes");
  const Json& scenes = scenes_value != nullptr ? *scenes_value : kNoItems;
  const Json* transitions = array_member(scene, "transitions");

  const Json* active = nullptr;
  if (record && record->selected_scene_id && !scenes.empty()) {
    for (const Json& candidate : scenes) {
      if (text_member(candidate, "id") == *record->selected_scene_id) {
        active = &candidate;
        break;
      }
    }
  }
  Json ids_at_playhead = Json::array();
  for (const Json& candidate : scenes) {
    if (!scene_holds_frame(candidate, frame)) continue;
    if (active == nullptr) active = &candidate;
    if (auto id = text_member(candidate, "id")) ids_at_playhead.push_back(*id);
  }
  if (active == nullptr && !scenes.empty()) active = &scenes.front();

  Json summaries = Json::array();
  for (const Json& item : scenes) summaries.push_back(remotion_scene_summary(item));

  Json selected_scene_id = nullptr;
  if (record && record->selected_scene_id) {
    selected_scene_id = *record->selected_scene_id;
  } else if (active != nullptr) {
    if (auto id = text_member(*active, "id")) selected_scene_id = *id;
  }
  const Json no_scene = nullptr;
  const Json& active_scene = active != nullptr ? *active : no_scene;
  Json selection = {
      {"activeSceneClipId", copy_member_or(active_scene, "clipId", nullptr)},
      {"activeSceneId", copy_member_or(active_scene, "id", nullptr)},
      {"playheadFrame", frame},
      {"playheadSeconds", seconds},
      {"sceneIdsAtPlayhead", std::move(ids_at_playhead)},
      {"selectedClipId", record && record->selected_clip_id ? Json(*record->selected_clip_id) : Json(nullptr)},
      {"selectedSceneId", std::move(selected_scene_id)}};

  return Json{{"activeScene", active_scene},
              {"assetMetadata", std::move(asset_entries)},
              {"composition", composition_of(scene)},
              {"scenes", std::move(summaries)},
              {"selectionMapping", std::move(selection)},
              {"transitions", transitions != nullptr ? *transitions : Json::array()}};
}

Result<Json> remotion_context_value(AppState& state, const std::filesystem::path& package_folder,
                                    std::string_view package_key) {
  auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!package_state) return fail(std::move(package_state.error()));
  auto record = editor_runtime_state_record(state, package_key);
  if (!record) return fail(std::move(record.error()));
  return remotion_context_from_state(*package_state, *record);
}

std::optional<double> remotion_export_scale(std::int64_t width, std::int64_t height, std::string_view preset) {
  const std::int64_t w = width < 2 ? 1 : width;
  const std::int64_t h = height < 2 ? 1 : height;
  double long_side = 0;
  double short_side = 0;
  if (preset == "1080p") {
    long_side = 1920;
    short_side = 1080;
  } else if (preset == "720p") {
    long_side = 1280;
    short_side = 720;
  } else {
    return std::nullopt;
  }
  const double target_width = w > h ? long_side : short_side;
  const double target_height = h > w ? long_side : short_side;
  const double factor = std::min({target_width / static_cast<double>(w), target_height / static_cast<double>(h), 1.0});
  if (!std::isfinite(factor) || factor <= 0.0 || std::abs(factor - 1.0) <= 0.001) return std::nullopt;
  return factor;
}

Json merge_json_objects(const Json& base, const Json& patch) {
  if (!base.is_object() || !patch.is_object()) return patch;
  Json merged = base;
  for (const auto& [key, value] : patch.items()) {
    auto found = merged.find(key);
    if (found != merged.end()) {
      *found = merge_json_objects(*found, value);
    } else {
      merged[key] = value;
    }
  }
  return merged;
}

Json merge_remotion_scene_patch(const Json& base, const Json& patch) {
  if (!patch.is_object()) return base;
  Json merged = merge_json_objects(base, patch);
  const Json* patch_scenes = array_member(patch, "scenes");
  if (patch_scenes == nullptr || patch_scenes->empty()) return merged;

  const Json* base_scenes = array_member(base, "scenes");
  std::vector<Json> result;
  if (base_scenes != nullptr) result.assign(base_scenes->begin(), base_scenes->end());
  for (std::size_t position = 0; position < patch_scenes->size(); ++position) {
    const Json& patch_scene = (*patch_scenes)[position];
    std::optional<std::size_t> target;
    if (auto id = text_member(patch_scene, "id"); id && base_scenes != nullptr) {
      // Matched against the base as stored, not against scenes renamed by this patch.
      for (std::size_t index = 0; index < base_scenes->size(); ++index) {
        if (text_member((*base_scenes)[index], "id") == *id) {
          target = index;
          break;
        }
      }
    }
    const std::size_t at = target.value_or(std::min(position, result.size()));
    if (at < result.size()) {
      result[at] = merge_json_objects(result[at], patch_scene);
    } else {
      result.push_back(patch_scene);
    }
  }
  if (merged.is_object()) merged["scenes"] = Json(std::move(result));
  return merged;
}

}  // namespace vantor::manuscripts::scene
