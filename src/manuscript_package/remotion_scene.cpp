/*
 * Builds the Remotion scene document of a manuscript package and converts it to and from the
 * editor project. A stored scene file is turned into animation layers and then motion items of the
 * project; in the other direction the project's enabled items become sorted, renumbered scenes.
 * Older packages go through a normalizing step that fills the gaps in their scene from assets,
 * timeline and editor project. Scenes count time in frames and projects in milliseconds, so each
 * conversion needs the frame rate of the document it reads. Sums of durations saturate rather than
 * overflow.
 */
#include "manuscript_package/remotion_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/timeline.h"

namespace vantor::manuscript_package {

using json_values::at_pointer;
using json_values::copy_member_or;
using json_values::text_member;

namespace {

constexpr std::int64_t kClipFps = 30;
// Serves both as the length of a clip without a usable duration and as the shortest composition:
// 90 frames are 3000 ms at 30 fps.
constexpr std::int64_t kMinimumFrames = 90;

// Rounds to the nearest frame, so short times can become 0 frames: 10 ms at 30 fps is 0.3 and
// gives 0. Callers that need a visible length apply their own minimum.
std::int64_t ms_to_frames(std::int64_t ms, std::int64_t fps) {
  return round_half_away_saturating(static_cast<double>(ms) / 1000.0 * static_cast<double>(fps));
}

// The fps must not be 0, which callers ensure by passing kClipFps or a value from positive_fps.
// Going to frames and back can shift a time: 1010 ms at 30 fps is 30 frames, which is 1000 ms.
std::int64_t frames_to_ms(std::int64_t frames, std::int64_t fps) {
  return round_half_away_saturating(static_cast<double>(frames) * 1000.0 / static_cast<double>(fps));
}

// The media record before there is a file: the duration is known, while path and size stay null
// and the status is "missing".
Json default_base_media(std::int64_t duration_ms) {
  return Json{
      {"durationMs", duration_ms}, {"height", nullptr},    {"outputPath", nullptr}, {"sourceAssetIds", Json::array()},
      {"status", "missing"},       {"updatedAt", nullptr}, {"width", nullptr}};
}

// Sets every key a scene has, so callers overwrite just what they know and later code can read
// "startFrame" and "durationInFrames" as integers without checking.
Json empty_scene(std::string id, std::int64_t duration_frames) {
  return Json{{"assetId", nullptr},
              {"assetKind", "unknown"},
              {"clipId", nullptr},
              {"durationInFrames", duration_frames},
              {"entities", Json::array()},
              {"id", std::move(id)},
              {"motionPreset", "static"},
              {"overlayBody", nullptr},
              {"overlayTitle", nullptr},
              {"overlays", Json::array()},
              {"src", ""},
              {"startFrame", 0},
              {"trimInFrames", 0}};
}

// The frame count is taken at 30 fps when the media duration is worked out. A caller that then
// changes "fps" must set "baseMedia/durationMs" again, as
// build_remotion_config_from_editor_project does.
Json scene_document(std::string_view title, std::int64_t duration_frames, Json scenes) {
  return Json{{"backgroundColor", "#05070b"},
              {"baseMedia", default_base_media(frames_to_ms(duration_frames, kClipFps))},
              {"durationInFrames", duration_frames},
              {"entryCompositionId", "VantorVideoMotion"},
              {"ffmpegRecipe", {{"artifacts", Json::array()}, {"operations", Json::array()}, {"summary", nullptr}}},
              {"fps", kClipFps},
              {"height", 1920},
              {"render", default_remotion_render_config(title, "full")},
              {"renderMode", "full"},
              {"sceneItemTransforms", Json::object()},
              {"scenes", std::move(scenes)},
              {"title", title},
              {"transitions", Json::array()},
              {"version", 2},
              {"width", 1080}};
}

// Only a boolean false disables. A missing "enabled", a null or a text such as "false" leaves the
// clip or item enabled.
bool is_disabled(const Json& value) {
  const Json* enabled = json_member(&value, "enabled");
  return enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>();
}

// The result is above 0 whatever is stored, because a missing, non-whole, zero or negative rate
// becomes 30. The divisions by fps elsewhere rely on this.
std::int64_t positive_fps(const Json& document) {
  const auto fps = json_whole_i64(json_member(&document, "fps"));
  return fps && *fps > 0 ? *fps : kClipFps;
}

}  // namespace

// Keeps ASCII letters, digits, '-' and the characters U+4E00 to U+9FA5, and puts one '-' for each
// run of anything else. "My Video!!" becomes "My-Video-" and, once the ends are stripped,
// "My-Video".
std::string remotion_output_slug(std::string_view title) {
  const std::string_view text = trim_text(title);
  std::string slug;
  bool in_run = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The lead byte gives the length of the UTF-8 sequence, so a multi-byte character is kept or
    // replaced whole. A stray continuation byte counts as one byte and is replaced.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence cut off by the end of the text is shortened here. It then no longer has length 3,
    // so the decoding below does not read past the end.
    length = std::min(length, text.size() - pos);
    bool kept = false;
    if (length == 1) {
      kept =
          lead == '-' || (lead >= '0' && lead <= '9') || (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z');
    } else if (length == 3) {
      // Joins the 4, 6 and 6 payload bits of a three-byte sequence: E4 B8 AD gives 0x4000 + 0xE00
      // + 0x2D = 0x4E2D, which is in the kept range.
      const char32_t code = (static_cast<char32_t>(lead & 0x0F) << 12) |
                            (static_cast<char32_t>(static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6) |
                            static_cast<char32_t>(static_cast<unsigned char>(text[pos + 2]) & 0x3F);
      kept = code >= 0x4E00 && code <= 0x9FA5;
    }
    if (kept) {
      slug.append(text.substr(pos, length));
      // A '-' from the title itself also lands here and ends the run, so dashes can still follow
      // each other: "a - b" gives "a---b".
      in_run = false;
    } else if (!in_run) {
      slug.push_back('-');
      in_run = true;
    }
    pos += length;
  }
  const std::size_t first = slug.find_first_not_of('-');
  // Reached by an empty title or one with nothing but replaced characters and dashes, so the
  // output name is not empty.
  if (first == std::string::npos) return "vantor-motion";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

// A motion layer is meant to lie over other video, so it gets a pixel format with an alpha channel
// and PNG frames, since JPEG has no transparency. Any other mode, unknown ones included, gets
// H.264 with JPEG frames.
Json default_remotion_render_config(std::string_view title, std::string_view render_mode) {
  const bool motion_layer = render_mode == "motion-layer";
  return Json{{"codec", motion_layer ? "prores" : "h264"},
              {"defaultOutName", remotion_output_slug(title)},
              {"imageFormat", motion_layer ? "png" : "jpeg"},
              {"pixelFormat", motion_layer ? Json("yuva444p10le") : Json(nullptr)},
              {"proResProfile", motion_layer ? Json("4444") : Json(nullptr)}};
}

// The clips supply only the total length; the result has one empty scene spanning it. Anything but
// an array counts as no clips and gives the 90-frame minimum.
Json build_default_remotion_scene(std::string_view title, const Json& clips) {
  std::int64_t total = 0;
  if (clips.is_array()) {
    for (const Json& clip : clips) {
      if (is_disabled(clip)) continue;
      const auto duration = json_whole_i64(json_member(&clip, "durationMs"));
      // A known duration counts for at least 24 frames, an absent or non-positive one for 90.
      // Clips of 500 ms (15 frames, raised to 24) and of no duration add up to 114.
      const std::int64_t frames =
          duration && *duration > 0 ? std::max<std::int64_t>(ms_to_frames(*duration, kClipFps), 24) : kMinimumFrames;
      // The room left is compared before adding, because overflow of a signed integer is
      // undefined.
      total = frames > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                        : total + frames;
    }
  }
  total = std::max(total, kMinimumFrames);
  return scene_document(title, total, Json::array({empty_scene("scene-1", total)}));
}

// Writes the bare scene first, then the same scene wrapped under "composition" as input props. If
// the first write fails the second is not tried; if the second fails, the scene file already holds
// the new content.
Result<void> persist_remotion_composition_artifacts(const std::filesystem::path& package_folder, const Json& scene) {
  if (auto written = helpers::write_json_value(package_folder / "remotion.scene.json", scene); !written) return written;
  return helpers::write_json_value(package_folder / "remotion.input-props.json", Json{{"composition", scene}});
}

// Turns one scene into a layer on its own track: the scene at position 0 gets track "M1" and
// zIndex 0. The fps must be that of the document the scene comes from, and must not be 0, since
// the frame times are converted with it.
Json animation_layer_from_scene(const Json& scene, std::size_t position, std::int64_t fps, const Json& document) {
  const std::string number = std::to_string(position + 1);
  const auto start = json_whole_i64(json_member(&scene, "startFrame"));
  const auto frames = json_whole_i64(json_member(&scene, "durationInFrames"));
  Json bindings = Json::array();
  // The layer is bound to a clip only if the scene names one. motion_item_from_animation_layer
  // reads this binding back as "bindItemId".
  if (auto clip_id = text_member(scene, "clipId"); clip_id && !is_blank(*clip_id)) {
    bindings.push_back({{"targetId", *clip_id}, {"type", "clip"}});
  }
  return Json{{"bindings", std::move(bindings)},
              {"componentType", "scene-sequence"},
              {"durationMs", frames ? frames_to_ms(*frames, fps) : round_half_away_saturating(90000.0 / static_cast<double>(fps))},
              {"enabled", true},
              {"entities", copy_member_or(scene, "entities", Json::array())},
              {"fromMs", start ? frames_to_ms(*start, fps) : 0},
              {"id", json_values::copy_member_or_make(scene, "id", [] { return Json(make_id("animation-layer")); })},
              {"name", copy_member_or(scene, "overlayTitle", "动画层 " + number)},
              {"props",
               {{"overlayBody", copy_member_or(scene, "overlayBody", nullptr)},
                {"overlayTitle", copy_member_or(scene, "overlayTitle", nullptr)},
                {"overlays", copy_member_or(scene, "overlays", Json::array())},
                {"templateId", copy_member_or(scene, "motionPreset", "static")}}},
              {"renderMode", copy_member_or(document, "renderMode", "motion-layer")},
              {"trackId", "M" + number},
              {"zIndex", position}};
}

// Flattens a layer into a timeline item. The values under the layer's "props" are looked up by
// pointer, so a layer without "props" still yields an item with the fallbacks.
Json motion_item_from_animation_layer(const Json& layer) {
  Json bind_item_id = nullptr;
  if (const Json* bindings = json_values::array_member(layer, "bindings")) {
    for (const Json& binding : *bindings) {
      // The first binding of type "clip" decides and later ones are not looked at. If its target
      // is not text, the item stays unbound.
      if (text_member(binding, "type") != "clip") continue;
      if (auto target = text_member(binding, "targetId")) bind_item_id = *target;
      break;
    }
  }
  const auto at_or = [&](std::string_view pointer, Json fallback) {
    const Json* value = at_pointer(layer, pointer);
    return value != nullptr ? *value : fallback;
  };
  return Json{{"bindItemId", std::move(bind_item_id)},
              {"durationMs", copy_member_or(layer, "durationMs", 2000)},
              {"enabled", copy_member_or(layer, "enabled", true)},
              {"fromMs", copy_member_or(layer, "fromMs", 0)},
              {"id", json_values::copy_member_or_make(layer, "id", [] { return Json(make_id("motion-item")); })},
              {"props",
               {{"entities", copy_member_or(layer, "entities", nullptr)},
                {"overlayBody", at_or("/props/overlayBody", nullptr)},
                {"overlayTitle", at_or("/props/overlayTitle", copy_member_or(layer, "name", nullptr))},
                {"overlays", at_or("/props/overlays", nullptr)}}},
              {"templateId", at_or("/props/templateId", "static")},
              {"trackId", copy_member_or(layer, "trackId", "M1")},
              {"type", "motion"}};
}

// Replaces the project's layers, transitions and motion items with those of the stored scene file.
// False means there were no scenes to take over, and the project is then unchanged; an error also
// comes before any change to it.
Result<bool> hydrate_editor_project_motion_from_remotion(Json& project, const std::filesystem::path& package_folder) {
  const Json scene = helpers::read_json_value_or(package_folder / "remotion.scene.json", Json::object());
  const Json* scenes = json_values::array_member(scene, "scenes");
  if (scenes == nullptr || scenes->empty()) return false;
  // Checked before the keyed writes below, because nlohmann::json throws when a value such as an
  // array or a number is indexed by a text key.
  if (!project.is_object()) return fail("Editor project must be an object");
  const std::int64_t fps = positive_fps(scene);
  Json layers = Json::array();
  for (std::size_t i = 0; i < scenes->size(); ++i)
    layers.push_back(animation_layer_from_scene((*scenes)[i], i, fps, scene));
  Json items = Json::array();
  if (const Json* stored = json_values::array_member(project, "items")) {
    for (const Json& item : *stored) {
      // Old motion items are dropped, so running this again does not pile up duplicates. Other
      // items keep their order and the new motion items follow them.
      if (text_member(item, "type") != "motion") items.push_back(item);
    }
  }
  for (const Json& layer : layers) items.push_back(motion_item_from_animation_layer(layer));
  project["animationLayers"] = std::move(layers);
  project["transitions"] = copy_member_or(scene, "transitions", Json::array());
  project["items"] = std::move(items);
  return true;
}

// Makes scenes from the enabled media items on video tracks and from the unbound motion items;
// other item types leave no trace. Missing canvas values fall back to defaults, so a project
// without a canvas still gives a full document.
Json build_remotion_config_from_editor_project(const Json& project) {
  const Json* canvas = json_member(&project, "project");
  const Json no_canvas = Json::object();
  const Json& info = canvas != nullptr ? *canvas : no_canvas;
  const std::string title = text_member(info, "title").value_or("Motion");
  const std::int64_t fps = positive_fps(info);
  const auto assets = editor_project_assets_map(project);

  std::map<std::string, std::string> track_kinds;
  if (const Json* tracks = json_values::array_member(project, "tracks")) {
    for (const Json& track : *tracks) {
      // A track without a text kind counts as a video track.
      if (auto id = text_member(track, "id")) track_kinds[*id] = text_member(track, "kind").value_or("video");
    }
  }

  std::vector<Json> scenes;
  if (const Json* items = json_values::array_member(project, "items")) {
    for (const Json& item : *items) {
      if (is_disabled(item)) continue;
      const auto type = text_member(item, "type");
      const std::int64_t start = ms_to_frames(json_whole_i64(json_member(&item, "fromMs")).value_or(0), fps);
      // A length that rounds to 0 frames is raised to 1: 10 ms at 30 fps gives 1 frame. The code
      // computing the end frame below depends on this lower bound.
      const std::int64_t length =
          std::max<std::int64_t>(ms_to_frames(json_whole_i64(json_member(&item, "durationMs")).value_or(3000), fps), 1);
      if (type == "media") {
        auto kind = track_kinds.find(text_member(item, "trackId").value_or("V1"));
        // Only a track that is listed with another kind shuts the item out. An item whose track is
        // not in the list is still taken.
        if (kind != track_kinds.end() && kind->second != "video") continue;
        Json scene = empty_scene("", length);
        scene["clipId"] = copy_member_or(item, "id", nullptr);
        scene["startFrame"] = start;
        scene["trimInFrames"] = ms_to_frames(json_whole_i64(json_member(&item, "trimInMs")).value_or(0), fps);
        if (auto asset_id = text_member(item, "assetId")) {
          scene["assetId"] = *asset_id;
          // An asset id without a matching asset stays in the scene, with kind "unknown" and an
          // empty source.
          if (auto asset = assets.find(*asset_id); asset != assets.end()) {
            scene["assetKind"] = text_member(asset->second, "kind").value_or("unknown");
            scene["src"] = text_member(asset->second, "src").value_or("");
          }
        }
        scenes.push_back(std::move(scene));
      } else if (type == "motion") {
        // A motion item bound to a clip gets no scene of its own; only free-standing ones do.
        if (auto bound = text_member(item, "bindItemId"); bound && !is_blank(*bound)) continue;
        Json scene = empty_scene("", length);
        scene["startFrame"] = start;
        scene["motionPreset"] = copy_member_or(item, "templateId", "static");
        if (const Json* props = json_member(&item, "props"); props != nullptr && props->is_object()) {
          scene["overlayTitle"] = copy_member_or(*props, "overlayTitle", nullptr);
          scene["overlayBody"] = copy_member_or(*props, "overlayBody", nullptr);
          // Taken over only when they are arrays, so the scene otherwise keeps its empty lists.
          // motion_item_from_animation_layer can store null here.
          if (const Json* entities = json_values::array_member(*props, "entities")) scene["entities"] = *entities;
          if (const Json* overlays = json_values::array_member(*props, "overlays")) scene["overlays"] = *overlays;
        }
        scenes.push_back(std::move(scene));
      }
    }
  }
  // Orders scenes by start frame. The sort is stable, so scenes that start together keep the order
  // of the project's items.
  std::stable_sort(scenes.begin(), scenes.end(), [](const Json& a, const Json& b) {
    return json_whole_i64(json_member(&a, "startFrame")).value_or(0) < json_whole_i64(json_member(&b, "startFrame")).value_or(0);
  });
  std::int64_t total = kMinimumFrames;
  Json scene_list = Json::array();
  std::set<std::string> clip_ids;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    Json& scene = scenes[i];
    // Numbered after sorting, so "scene-1" is the earliest scene. Ids can therefore move to
    // another scene when items are shifted in time.
    scene["id"] = "scene-" + std::to_string(i + 1);
    const std::int64_t start = scene["startFrame"].get<std::int64_t>();
    const std::int64_t length = scene["durationInFrames"].get<std::int64_t>();  // at least 1
    // The composition ends with the latest scene end, not with the sum of lengths, as scenes may
    // overlap or leave gaps: 0 to 60 and 45 to 120 give 120.
    const std::int64_t end = start > std::numeric_limits<std::int64_t>::max() - length
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : start + length;
    total = std::max(total, end);
    // Collected before the scene is moved away on the next step. Motion scenes have a null clip id
    // and so add nothing.
    if (scene["clipId"].is_string()) clip_ids.insert(scene["clipId"].get<std::string>());
    scene_list.push_back(std::move(scene));
  }
  if (scene_list.empty()) scene_list.push_back(empty_scene("scene-1", total));

  Json transitions = Json::array();
  if (const Json* stored = json_values::array_member(project, "transitions")) {
    for (const Json& transition : *stored) {
      const auto left = text_member(transition, "leftClipId");
      const auto right = text_member(transition, "rightClipId");
      // A transition is kept only if both its clips became scenes; one that touches a disabled
      // clip or a clip on a non-video track is dropped.
      if (left && right && clip_ids.contains(std::string(trim_text(*left))) &&
          clip_ids.contains(std::string(trim_text(*right)))) {
        transitions.push_back(transition);
      }
    }
  }

  Json document = scene_document(title, total, std::move(scene_list));
  document["version"] = 1;
  document["fps"] = fps;
  document["width"] = json_whole_i64(json_member(&info, "width")).value_or(1080);
  document["height"] = json_whole_i64(json_member(&info, "height")).value_or(1920);
  document["backgroundColor"] = copy_member_or(info, "backgroundColor", "#05070b");
  // Replaces the value scene_document worked out at 30 fps. For 120 frames at 60 fps this is 2000
  // ms instead of 4000.
  document["baseMedia"]["durationMs"] = frames_to_ms(total, fps);
  document["transitions"] = std::move(transitions);
  if (const Json* transforms = at_pointer(project, "/stage/itemTransforms");
      transforms != nullptr && transforms->is_object()) {
    document["sceneItemTransforms"] = *transforms;
  }
  return document;
}

// Gives the first scene the main media file as source, but only when it has none; a source already
// set stays, along with its asset kind. "baseMedia" and "scenes" must be in place before the call.
void attach_base_media_to_primary_scene(Json& scene) {
  const Json* output = at_pointer(scene, "/baseMedia/outputPath");
  if (output == nullptr || !output->is_string() || is_blank(output->get_ref<const std::string&>())) return;
  // The key is tested before it is indexed, because operator[] on a non-const object would insert
  // a missing "scenes" as null.
  if (!scene.is_object() || !scene.contains("scenes") || !scene["scenes"].is_array() || scene["scenes"].empty()) return;
  Json& first = scene["scenes"].front();
  if (!first.is_object()) return;
  const Json* src = json_member(&first, "src");
  if (src != nullptr && src->is_string() && !is_blank(src->get_ref<const std::string&>())) return;
  first["src"] = std::string(trim_text(output->get_ref<const std::string&>()));
  first["assetKind"] = "video";
}

// The order of the keys is the order of preference: a record with both "mediaPath" and "src"
// yields "mediaPath". Blank or non-text values are passed over, and none at all gives nullopt.
std::optional<std::string> asset_path_from_record(const Json& asset) {
  for (const char* key : {"absolutePath", "mediaPath", "previewUrl", "relativePath", "src"}) {
    const Json* value = json_member(&asset, key);
    if (value != nullptr && value->is_string() && !is_blank(value->get_ref<const std::string&>())) {
      return std::string(trim_text(value->get_ref<const std::string&>()));
    }
  }
  return std::nullopt;
}

// Collects asset ids, trimmed and without repeats, in order of first use. The editor project's
// media items are consulted only if the timeline yields no id, so the two sources are not mixed.
// Disabled clips count too.
std::vector<std::string> legacy_source_asset_ids(const Json& timeline_summary,
                                                 const std::optional<Json>& editor_project) {
  std::vector<std::string> ids;
  const auto add = [&ids](const Json& holder) {
    const Json* value = json_member(&holder, "assetId");
    if (value == nullptr || !value->is_string()) return;
    const std::string_view id = trim_text(value->get_ref<const std::string&>());
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  };
  if (const Json* clips = json_values::array_member(timeline_summary, "clips")) {
    for (const Json& clip : *clips) add(clip);
  }
  if (ids.empty() && editor_project) {
    if (const Json* items = json_values::array_member(*editor_project, "items")) {
      for (const Json& item : *items) {
        if (text_member(item, "type") == "media") add(item);
      }
    }
  }
  return ids;
}

namespace {

// The asset's id for matching: "assetId" whenever present, else "id"; text only, trimmed.
std::optional<std::string_view> legacy_asset_id(const Json& asset) {
  const Json* value = json_member(&asset, "assetId");
  if (value == nullptr) value = json_member(&asset, "id");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // The view points into the asset's own string, so it is valid only while that asset is alive and
  // unchanged.
  return trim_text(value->get_ref<const std::string&>());
}

// A kind stated in the record wins. Otherwise it is inferred from the MIME type and the path,
// either of which may be absent.
std::string legacy_asset_kind(const Json& asset) {
  const Json* kind = json_member(&asset, "kind");
  if (kind != nullptr && kind->is_string() && !is_blank(kind->get_ref<const std::string&>())) {
    return std::string(trim_text(kind->get_ref<const std::string&>()));
  }
  const Json* mime = json_member(&asset, "mimeType");
  return infer_editor_asset_kind(mime != nullptr && mime->is_string() ? std::optional(mime->get<std::string>())
                                                                      : std::nullopt,
                                 asset_path_from_record(asset));
}

// The file the package's main video comes from: the first source asset found among the
// assets (else the first video or image asset) when it has a path, else the first
// scene's own source.
Json legacy_media_path(const std::vector<std::string>& source_ids, const Json& assets, const Json& document) {
  static const Json kNone = Json::array();
  const Json* listed = json_values::array_member(assets, "items");
  const Json& items = listed != nullptr ? *listed : kNone;
  const Json* chosen = nullptr;
  // The order of the source ids outranks that of the assets: with ids b, a and assets a, b, asset
  // b is chosen.
  for (const std::string& id : source_ids) {
    for (const Json& asset : items) {
      if (legacy_asset_id(asset) == std::string_view(id)) {
        chosen = &asset;
        break;
      }
    }
    if (chosen != nullptr) break;
  }
  // Used only when no source id matched. A matched asset without a path does not lead here but on
  // to the first scene's source.
  if (chosen == nullptr) {
    for (const Json& asset : items) {
      const std::string kind = legacy_asset_kind(asset);
      if (kind == "video" || kind == "image") {
        chosen = &asset;
        break;
      }
    }
  }
  if (chosen != nullptr) {
    if (auto path = asset_path_from_record(*chosen)) return *path;
  }
  const Json* src = at_pointer(document, "/scenes/0/src");
  if (src != nullptr && src->is_string() && !is_blank(src->get_ref<const std::string&>())) {
    return std::string(trim_text(src->get_ref<const std::string&>()));
  }
  return nullptr;
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // The builtin reports overflow without undefined behaviour. Two numbers overflow only if they
  // have the same sign, so the sign of b tells which limit was passed.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// The edit recipe the timeline's clip order implies: one trim per enabled clip with an
// asset, then one concatenation of every clip's asset when there are two or more.
Json legacy_recipe_operations(const Json& timeline_summary) {
  Json operations = Json::array();
  Json concatenated = Json::array();
  const Json* clips = json_values::array_member(timeline_summary, "clips");
  if (clips == nullptr) return operations;
  for (const Json& clip : *clips) {
    const Json* asset = json_member(&clip, "assetId");
    if (asset == nullptr || !asset->is_string() || is_blank(asset->get_ref<const std::string&>())) continue;
    const std::string id(trim_text(asset->get_ref<const std::string&>()));
    // Added before the disabled check, so a disabled clip is in the concatenation but has no trim.
    // Clips a and disabled b give one trim for a and a concat of a, b. An asset used by two clips
    // is listed twice.
    concatenated.push_back(id);
    if (is_disabled(clip)) continue;
    operations.push_back({{"assetId", id},
                          {"durationMs", copy_member_or(clip, "durationMs", nullptr)},
                          {"trimInMs", copy_member_or(clip, "trimInMs", nullptr)},
                          {"trimOutMs", copy_member_or(clip, "trimOutMs", nullptr)},
                          {"type", "trim"}});
  }
  if (concatenated.size() >= 2) operations.push_back({{"assetIds", std::move(concatenated)}, {"type", "concat"}});
  return operations;
}

}  // namespace

// Brings a stored scene to version 2. Apart from the version, top-level values already present are
// kept and only absent keys are filled. The derived parts are worked out from the document as
// stored, so they must come before the defaults are filled in.
Json normalize_video_remotion_scene(std::string_view title, const Json& manifest, const Json& assets, Json scene,
                                    const std::optional<Json>& editor_project, const Json& timeline_summary) {
  Json document = scene.is_object() ? std::move(scene) : build_default_remotion_scene(title, Json::array());
  const Json* stored_mode = json_member(&document, "renderMode");
  const std::string render_mode =
      stored_mode != nullptr && stored_mode->is_string() ? stored_mode->get<std::string>() : std::string("full");

  const std::vector<std::string> source_ids = legacy_source_asset_ids(timeline_summary, editor_project);
  Json media_path = legacy_media_path(source_ids, assets, document);

  const std::int64_t fps = positive_fps(document);
  std::optional<std::int64_t> document_ms;
  // Read before the defaults are applied. Otherwise the default 90 frames would always supply a
  // duration and the clip total would never be used.
  if (auto frames = json_whole_i64(json_member(&document, "durationInFrames")); frames && *frames > 0) {
    document_ms =
        round_half_away_saturating(static_cast<double>(*frames) / static_cast<double>(fps) * 1000.0);
  }
  std::int64_t clip_total = 0;
  if (const Json* clips = json_values::array_member(timeline_summary, "clips")) {
    for (const Json& clip : *clips) {
      clip_total = saturating_sum(clip_total, json_whole_i64(json_member(&clip, "durationMs")).value_or(0));
    }
  }
  const bool ready = !media_path.is_null();
  // The scene's own length is preferred: 150 frames at 30 fps give 5000 ms. Without one, clips of
  // 2000 and 3000 ms also give 5000, and a negative total becomes 0.
  Json derived_media = {{"durationMs", document_ms.value_or(std::max<std::int64_t>(clip_total, 0))},
                        {"height", copy_member_or(document, "height", nullptr)},
                        {"outputPath", std::move(media_path)},
                        {"sourceAssetIds", source_ids},
                        {"status", ready ? "ready" : "missing"},
                        {"updatedAt", copy_member_or(manifest, "updatedAt", now_ms())},
                        {"width", copy_member_or(document, "width", nullptr)}};

  Json operations = legacy_recipe_operations(timeline_summary);
  // Chosen while the operations are still in place, as they are moved into the recipe just below.
  const char* summary = !operations.empty() ? "Migrated from legacy timeline clip order."
                        : editor_project    ? "Migrated from legacy editor project without explicit clip operations."
                                            : "Migrated from legacy package without explicit clip operations.";
  Json derived_recipe = {{"artifacts", Json::array()},
                         {"derivedAt", now_ms()},
                         {"migratedFromLegacy", true},
                         {"operations", std::move(operations)},
                         {"previousRender", copy_member_or(document, "render", nullptr)},
                         {"source", editor_project ? "editor_or_timeline" : "timeline"},
                         {"summary", summary}};

  document["version"] = 2;
  Json defaults = build_default_remotion_scene(title, Json::array());
  if (!document.contains("title")) document["title"] = title;
  for (const char* key : {"entryCompositionId", "width", "height", "fps", "durationInFrames", "backgroundColor", "scenes",
                          "renderMode", "transitions", "sceneItemTransforms"}) {
    // The test is for the key alone, so a key stored as null is not replaced. Moving out of the
    // defaults is fine because each key is taken at most once.
    if (!document.contains(key)) document[key] = std::move(defaults[key]);
  }
  if (!document.contains("render")) document["render"] = default_remotion_render_config(title, render_mode);

  if (!document.contains("baseMedia")) {
    document["baseMedia"] = std::move(derived_media);
  } else if (Json& media = document["baseMedia"]; media.is_object()) {
    // The document has a width and a height by now, stored or default, so these lookups find a
    // value and insert nothing.
    if (!media.contains("width")) media["width"] = document["width"];
    if (!media.contains("height")) media["height"] = document["height"];
  }
  if (!document.contains("ffmpegRecipe")) document["ffmpegRecipe"] = std::move(derived_recipe);
  // Comes last because it needs both the scenes and the media record, either of which may have
  // been filled in just above.
  attach_base_media_to_primary_scene(document);
  return document;
}

}  // namespace vantor::manuscript_package
