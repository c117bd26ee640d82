#include "manuscripts/ffmpeg_edit_channel.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/ffmpeg_recipe.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(manuscripts::FfmpegEditRequest, "FfmpegEditRequest",
    optional("filePath", &R::file_path), defaulted("operations", &R::operations),
    optional("intentSummary", &R::intent_summary));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFfmpegEditDefaultFps = 30;

// Whole frames for a length at a frame rate, halves away from zero, saturating.
std::int64_t ffmpeg_edit_frames(std::int64_t duration_ms, std::int64_t fps) {
  return manuscript_package::round_half_away_saturating(static_cast<double>(duration_ms) / 1000.0 *
                                                       static_cast<double>(fps));
}

// The package's scene document: the one the package state shows, else a fresh default.
Json ffmpeg_edit_scene(const Json& package_state) {
  if (const Json* scene = json_member(&package_state, "remotion"); scene != nullptr && !scene->is_null()) {
    return *scene;
  }
  const Json* title = manuscript_package::json_values::at_pointer(package_state, "/manifest/title");
  return manuscript_package::build_default_remotion_scene(
      title != nullptr && title->is_string() ? title->get_ref<const std::string&>() : std::string("Motion"),
      Json::array());
}

// Makes the recipe's output the scene's base media and records the recipe beside it.
void apply_ffmpeg_recipe_to_scene(Json& scene, const Json& operations, const FfmpegRecipeResult& recipe,
                                  const std::string& summary) {
  if (!scene.is_object()) return;
  const std::int64_t duration_ms = ffmpeg_recipe_duration_ms(
      operations, json_whole_i64(manuscript_package::json_values::at_pointer(scene, "/baseMedia/durationMs"))
                      .value_or(0));
  const std::int64_t now = now_i64();
  scene["version"] = 2;
  scene["renderMode"] = "full";
  scene["baseMedia"] = Json{{"durationMs", duration_ms},
                            {"outputPath", recipe.output_path},
                            {"sourceAssetIds", ffmpeg_recipe_source_asset_ids(operations)},
                            {"status", "ready"},
                            {"updatedAt", now}};
  scene["ffmpegRecipe"] = Json{
      {"artifacts", recipe.artifacts}, {"operations", operations}, {"summary", summary}, {"updatedAt", now}};
  if (!scene.contains("scenes")) scene["scenes"] = Json::array();
  if (!scene.contains("transitions")) scene["transitions"] = Json::array();
  const std::int64_t stored_fps = json_whole_i64(json_member(&scene, "fps")).value_or(0);
  const std::int64_t fps = stored_fps >= 1 ? stored_fps : kFfmpegEditDefaultFps;
  const bool has_length = duration_ms >= 1;
  if (has_length) scene["durationInFrames"] = ffmpeg_edit_frames(duration_ms, fps);
  Json& scenes = scene["scenes"];
  if (scenes.is_array() && !scenes.empty() && scenes.front().is_object()) {
    Json& first = scenes.front();
    first["src"] = recipe.output_path;
    first["assetKind"] = "video";
    if (has_length) first["durationInFrames"] = ffmpeg_edit_frames(duration_ms, fps);
  }
}

}  // namespace

Result<Json> ffmpeg_edit(const state::AppHandle& app, AppState& state, const FfmpegEditRequest& request) {
  const auto file_path = normalize_optional_string(request.file_path);
  if (!file_path) return refusal("filePath is required");
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");
  if (helpers::get_package_kind_from_manifest(*folder) != "video") return refusal("当前类型不支持 ffmpeg_edit");
  if (request.operations.empty()) return refusal("operations 不能为空");
  const Json operations(request.operations);
  const std::string summary = text_or(request.intent_summary, "AI video edit");

  std::vector<Json> asset_items;
  {
    auto package_lock = lock_manuscript_package(*folder);
    auto package_state = manuscript_package::get_manuscript_package_state(*folder);
    if (!package_state) return fail(std::move(package_state.error()));
    asset_items = ffmpeg_asset_items(*package_state);
  }

  // ffmpeg runs without the package lock; the scene is read again afterwards, so edits
  // other channels made meanwhile stay and only the recipe's own keys change.
  auto recipe = execute_ffmpeg_edit_recipe(app, state, fmt::format("manuscript-video:{}", *file_path), *folder,
                                           asset_items, operations);
  if (!recipe) return fail(std::move(recipe.error()));

  auto package_lock = lock_manuscript_package(*folder);
  auto package_state = manuscript_package::get_manuscript_package_state(*folder);
  if (!package_state) return fail(std::move(package_state.error()));
  Json scene = ffmpeg_edit_scene(*package_state);
  apply_ffmpeg_recipe_to_scene(scene, operations, *recipe, summary);
  if (auto stored = manuscript_package::persist_remotion_composition_artifacts(*folder, scene); !stored) {
    return fail(std::move(stored.error()));
  }
  auto answered_state = manuscript_package::get_manuscript_package_state(*folder);
  if (!answered_state) return fail(std::move(answered_state.error()));
  return Json{{"outputPath", recipe->output_path}, {"state", std::move(*answered_state)}, {"success", true}};
}

Result<Json> ffmpeg_edit(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<FfmpegEditRequest>(payload, [&](const auto& request) { return ffmpeg_edit(app, state, request); });
}

}  // namespace vantor::manuscripts
