#include "manuscripts/package_assets.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/remotion_scene.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;
using manuscript_package::json_values::at_pointer;
using manuscript_package::json_values::text_member;

namespace {

Json asset_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The text trimmed, empty when there is none.
std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(trim_text(*text)) : std::string();
}

// `absolutePath` when the asset has one (even empty), else `relativePath`, else none.
std::optional<std::string> asset_media_path(const store::MediaAssetRecord& asset) {
  return asset.absolute_path ? asset.absolute_path : asset.relative_path;
}

Json asset_list_item(const store::MediaAssetRecord& asset, std::optional<std::string_view> kind,
                     std::optional<std::string_view> label, std::optional<std::string_view> role) {
  Json item{{"absolutePath", asset_optional_text(asset.absolute_path)},
            {"assetId", asset.id},
            {"boundManuscriptPath", asset_optional_text(asset.bound_manuscript_path)},
            {"exists", asset.exists},
            {"mediaPath", asset_optional_text(asset_media_path(asset))},
            {"mimeType", asset_optional_text(asset.mime_type)},
            {"previewUrl", asset_optional_text(asset.preview_url)},
            {"relativePath", asset_optional_text(asset.relative_path)},
            {"title", asset_optional_text(asset.title)},
            {"updatedAt", asset.updated_at}};
  for (const auto& [key, value] : {std::pair{"kind", kind}, std::pair{"label", label}, std::pair{"role", role}}) {
    if (!value) continue;
    const std::string_view trimmed = trim_text(*value);
    if (!trimmed.empty()) item[key] = trimmed;
  }
  return item;
}

Json editor_project_asset(const store::MediaAssetRecord& asset, const std::string& editor_kind) {
  return Json{{"durationMs", nullptr},
              {"id", asset.id},
              {"kind", editor_kind},
              {"metadata",
               {{"absolutePath", asset_optional_text(asset.absolute_path)},
                {"boundManuscriptPath", asset_optional_text(asset.bound_manuscript_path)},
                {"exists", asset.exists},
                {"previewUrl", asset_optional_text(asset.preview_url)},
                {"relativePath", asset_optional_text(asset.relative_path)}}},
              {"mimeType", asset_optional_text(asset.mime_type)},
              {"src", asset_media_path(asset).value_or("")},
              {"title", asset.title.value_or(asset.id)}};
}

// Puts `entry` in place of the first object whose `key` is the text `id`, else appends it.
void replace_or_append_asset(Json& list, std::string_view key, const std::string& id, Json entry) {
  for (Json& element : list) {
    if (text_member(element, key) == id) {
      element = std::move(entry);
      return;
    }
  }
  list.push_back(std::move(entry));
}

Result<void> mirror_into_editor_project(const fs::path& package_folder, const store::MediaAssetRecord& asset,
                                        const std::string& editor_kind) {
  const fs::path file = package_folder / "editor.project.json";
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  Json project = helpers::read_json_value_or(file, Json::object());
  if (!project.is_object()) return {};
  auto assets = project.find("assets");
  if (assets == project.end() || !assets->is_array()) return {};
  replace_or_append_asset(*assets, "id", asset.id, editor_project_asset(asset, editor_kind));
  return helpers::write_json_value(file, project);
}

// The first usable video or image of a video package becomes the scene's base media.
Result<void> mirror_into_scene(const fs::path& package_folder, const store::MediaAssetRecord& asset,
                               const std::string& editor_kind) {
  if (helpers::get_package_kind_from_manifest(package_folder) != "video") return {};
  // Audio never becomes base media, whatever the scene holds.
  if (editor_kind != "video" && editor_kind != "image") return {};
  const Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  const std::string title = text_member(manifest, "title").value_or("Motion");
  Json scene = helpers::read_json_value_or(package_folder / "remotion.scene.json",
                                           manuscript_package::build_default_remotion_scene(title, Json::array()));
  if (const Json* output = at_pointer(scene, "/baseMedia/outputPath");
      output != nullptr && output->is_string() && !is_blank(output->get_ref<const std::string&>())) {
    return {};
  }
  const std::string source = asset_media_path(asset).value_or("");
  if (scene.is_object()) {
    const Json frames = scene.contains("durationInFrames") ? scene["durationInFrames"] : Json(90);
    const std::int64_t old_duration = json_whole_i64(at_pointer(scene, "/baseMedia/durationMs")).value_or(0);
    scene["version"] = 2;
    scene["renderMode"] = "full";
    scene["baseMedia"] = Json{{"durationMs", old_duration},
                              {"outputPath", source},
                              {"sourceAssetIds", Json::array({asset.id})},
                              {"status", "ready"},
                              {"updatedAt", now_i64()}};
    Json& scenes = scene["scenes"];
    if (!scenes.is_array()) scenes = Json::array();
    if (scenes.empty()) {
      scenes.push_back(Json{{"assetId", asset.id},
                            {"assetKind", editor_kind},
                            {"clipId", nullptr},
                            {"durationInFrames", frames},
                            {"entities", Json::array()},
                            {"id", "scene-1"},
                            {"motionPreset", "static"},
                            {"overlayBody", nullptr},
                            {"overlayTitle", nullptr},
                            {"overlays", Json::array()},
                            {"src", source},
                            {"startFrame", 0},
                            {"trimInFrames", 0}});
    } else if (Json& first = scenes.front(); first.is_object()) {
      const auto src = text_member(first, "src");
      if (!src || is_blank(*src)) {
        first["src"] = source;
        first["assetKind"] = editor_kind;
        first["assetId"] = asset.id;
      }
    }
  }
  return manuscript_package::persist_remotion_composition_artifacts(package_folder, scene);
}

// A trimmed, non-blank "assetId" text of the value, else nothing.
std::optional<std::string> bound_asset_id(const Json& value) {
  auto id = text_member(value, "assetId");
  if (!id) return std::nullopt;
  const std::string_view trimmed = trim_text(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<PackageBoundAsset> bound_asset(const std::vector<store::MediaAssetRecord>& library, const std::string& id,
                                             std::string_view role) {
  for (const store::MediaAssetRecord& asset : library) {
    if (asset.id != id) continue;
    auto url = asset_prompt_url(asset);
    if (!url) return std::nullopt;
    std::string title = trimmed_or_empty(asset.title);
    return PackageBoundAsset{asset.id, title.empty() ? asset.id : std::move(title), std::move(*url),
                             std::string(role)};
  }
  return std::nullopt;
}

}  // namespace

Result<void> ensure_package_asset_entry(const fs::path& package_folder, const store::MediaAssetRecord& asset,
                                        std::optional<std::string_view> kind, std::optional<std::string_view> label,
                                        std::optional<std::string_view> role) {
  const fs::path list_file = package_folder / "assets.json";
  Json list = helpers::read_json_value_or(list_file, Json{{"items", Json::array()}});
  Json* items = list.is_object() && list.contains("items") ? &list["items"] : nullptr;
  if (items == nullptr || !items->is_array()) return fail("Package assets items missing");
  replace_or_append_asset(*items, "assetId", asset.id, asset_list_item(asset, kind, label, role));
  if (auto written = helpers::write_json_value(list_file, list); !written) return written;

  const std::string editor_kind = manuscript_package::infer_editor_asset_kind(asset.mime_type, asset_media_path(asset));
  if (auto mirrored = mirror_into_editor_project(package_folder, asset, editor_kind); !mirrored) return mirrored;
  return mirror_into_scene(package_folder, asset, editor_kind);
}

Result<PackageBoundAssets> collect_package_bound_assets(AppState& state, const fs::path& package_folder) {
  const std::optional<std::string> cover_id =
      bound_asset_id(helpers::read_json_value_or(package_folder / "cover.json", Json::object()));
  std::vector<std::string> image_ids;
  const Json images = helpers::read_json_value_or(package_folder / "images.json", Json{{"items", Json::array()}});
  if (const Json* items = json_member(&images, "items"); items != nullptr && items->is_array()) {
    for (const Json& item : *items) {
      if (auto id = bound_asset_id(item)) image_ids.push_back(std::move(*id));
    }
  }
  return persistence::with_store(state, [&](const store::AppStore& store) {
    PackageBoundAssets bound;
    if (cover_id) bound.cover = bound_asset(store.media_assets, *cover_id, "cover");
    for (const std::string& id : image_ids) {
      if (auto image = bound_asset(store.media_assets, id, "image")) bound.images.push_back(std::move(*image));
    }
    return bound;
  });
}

std::optional<std::string> asset_prompt_url(const store::MediaAssetRecord& asset) {
  if (std::string preview = trimmed_or_empty(asset.preview_url); !preview.empty()) return preview;
  if (std::string path = trimmed_or_empty(asset.absolute_path); !path.empty()) {
    return helpers::file_url_for_path(fs::path(path));
  }
  return std::nullopt;
}

}  // namespace vantor::manuscripts
