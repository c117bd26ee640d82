/*
 * Renders a package's scene to a video file and records the outcome in that package. Both channels
 * turn their payload into a SceneRenderRequest and call the same render, differing only in the
 * ExportWriteReach they pass. The render reads the package state, settles the mode, which also
 * decides the file extension, then the output path and the media folders, and runs without the
 * package lock. Under the lock it then reads the state again and stores the mode and the render
 * record in that newer scene, so the scene read at the start serves the render alone.
 */
#include "manuscripts/render_channels.h"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/scene_values.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/export_paths.h"
#include "manuscripts/scene/media_scope.h"
#include "manuscripts/scene/render.h"
#include "manuscripts/scene/scene_context.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(manuscripts::SceneRenderRequest, "SceneRenderRequest",
    optional("filePath", &R::file_path), optional("renderMode", &R::render_mode),
    optional("resolutionPreset", &R::resolution_preset), optional("outputPath", &R::output_path));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;
using manuscript_package::json_values::text_member;

namespace {

// The package state's scene, or the plain default the render falls back to.
Json render_scene_of(const Json& package_state) {
  // Whatever is stored under "remotion" is handed back as it is, even when it is no object, so
  // callers test is_object() before they set members.
  if (package_state.is_object() && package_state.contains("remotion")) return package_state["remotion"];
  return manuscript_package::build_default_remotion_scene("Motion", Json::array());
}

// An absent mode equals neither text, so a true answer also means that the optional holds a value
// and may be dereferenced.
bool is_render_mode(const std::optional<std::string>& mode) { return mode == "full" || mode == "motion-layer"; }

// Takes the first that applies: a known asked mode, "full" when the scene names a base media
// output that is not blank, a known stored mode, "motion-layer". Asked for "preview" with no base
// output and "full" stored, it gives "full"; with a base output, a stored "motion-layer" is passed
// over.
std::string chosen_render_mode(const std::optional<std::string>& asked, const Json& scene) {
  if (is_render_mode(asked)) return *asked;
  const Json* base_output = manuscript_package::json_values::at_pointer(scene, "/baseMedia/outputPath");
  if (base_output != nullptr && base_output->is_string() && !is_blank(base_output->get_ref<const std::string&>())) {
    return "full";
  }
  if (auto stored = text_member(scene, "renderMode"); is_render_mode(stored)) return *stored;
  return "motion-layer";
}

// The given path (checked: this channel is reachable from the command line and the
// local listener), else a fresh file in the package's exports folder.
Result<fs::path> render_output_path(const fs::path& package_folder, const std::optional<std::string>& output_path,
                                    std::string_view extension, ExportWriteReach reach) {
  if (auto given = normalize_optional_string(output_path)) {
    // The extension is settled before the check, so the check sees the file name the render is
    // meant to use.
    const fs::path wanted = ensure_export_extension(fs::path(*given), extension);
    if (reach == ExportWriteReach::user) return checked_export_output_path(package_folder, wanted.string());
    return checked_package_export_output_path(package_folder, wanted.string());
  }
  const fs::path exports = package_folder / "exports";
  std::error_code ignored;
  // The error is dropped: the path is returned even when the folder could not be made.
  fs::create_directories(exports, ignored);
  std::string name = package_folder.lexically_normal().filename().string();
  // A folder path ending in a separator has an empty filename: "posts/clip/" falls back to its
  // parent path "posts/clip" and so to "clip".
  if (name.empty()) name = package_folder.lexically_normal().parent_path().filename().string();
  name = name.empty() || !is_valid_utf8(name) ? std::string("vantor-video") : helpers::slug_from_relative_path(name);
  // With the name "clip", the time 5000 and the extension "mov" this gives
  // "clip-remotion-5000.mov".
  return exports / fmt::format("{}-remotion-{}.{}", name, unique_ms(), extension);
}

// The scene's `render` record of a finished render.
Json rendered_config(const Json& result, const fs::path& output_path, std::string_view mode, std::string_view title) {
  // A key the render did not report becomes null, so the record handed to the normalizing call has
  // the same members every time.
  const auto result_value = [&](const char* key) {
    const Json* value = json_member(&result, key);
    return value != nullptr ? *value : Json(nullptr);
  };
  const Json* composition = json_member(&result, "compositionId");
  const Json render = {{"codec", result_value("codec")},
                       {"compositionId", composition != nullptr ? *composition : Json("VantorVideoMotion")},
                       {"defaultOutName", result_value("defaultOutName")},
                       {"durationInFrames", result_value("durationInFrames")},
                       {"imageFormat", result_value("imageFormat")},
                       {"outputPath", output_path.string()},
                       {"pixelFormat", result_value("pixelFormat")},
                       {"proResProfile", result_value("proResProfile")},
                       {"renderMode", mode},
                       {"renderedAt", now_ms()}};
  return manuscript_package::normalized_remotion_render_config(&render, title, mode);
}

}  // namespace

Result<Json> render_remotion_video(const state::AppHandle& app, AppState& state, const SceneRenderRequest& request,
                                   ExportWriteReach reach) {
  const std::string file_path = text_or(request.file_path);
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");

  auto package_state = manuscript_package::get_manuscript_package_state(*folder);
  if (!package_state) return fail(std::move(package_state.error()));
  Json scene = render_scene_of(*package_state);
  const std::string mode = chosen_render_mode(request.render_mode, scene);
  // The render props are built from this copy, so the mode has to be in it by then. The copy
  // itself is not written back to the package.
  if (scene.is_object()) scene["renderMode"] = mode;

  // Each side falls back on its own: a scene with width 1080 and no whole-number height is scaled
  // as 1080 by 1080.
  const std::int64_t width = json_whole_i64(json_member(&scene, "width")).value_or(1920);
  const std::int64_t height = json_whole_i64(json_member(&scene, "height")).value_or(1080);
  const auto scale =
      scene::remotion_export_scale(width, height, text_or(request.resolution_preset, "source"));
  // A render that fails takes back the exports folder it made: a refused export (a full
  // disk) leaves no empty folder in the package.
  const fs::path exports = *folder / "exports";
  // Looked up before render_output_path, which may create the folder; afterwards a new folder
  // could not be told from one the package already had.
  const bool had_exports = fs::exists(exports, error);
  auto output = render_output_path(*folder, request.output_path, mode == "motion-layer" ? "mov" : "mp4", reach);
  if (!output) return fail(std::move(output.error()));

  // The script shows local media only from these folders, whatever the scene names.
  auto media_roots = scene::scene_media_roots(state);
  if (!media_roots) return fail(std::move(media_roots.error()));
  const Json props = scene::scene_render_props(scene, *media_roots, *folder);

  // The render runs without the package lock; only recording it below takes the lock.
  auto result = scene::render_remotion_video(state, props, *output, scale, &app, file_path);
  if (!result) {
    // fs::remove takes away a folder only when it is empty, so an exports folder that holds a file
    // by now stays.
    if (!had_exports) fs::remove(exports, error);
    return fail(std::move(result.error()));
  }

  {
    // Another channel may have changed the scene during the render: its changes stay,
    // and only the render mode and the render record are set here.
    auto package_lock = lock_manuscript_package(*folder);
    // Read after the lock is taken, so no other holder of the lock can write between this read and
    // the store below.
    auto current_state = manuscript_package::get_manuscript_package_state(*folder);
    if (!current_state) return fail(std::move(current_state.error()));
    Json current = render_scene_of(*current_state);
    if (current.is_object()) {
      current["renderMode"] = mode;
      current["render"] = rendered_config(*result, *output, mode, text_member(current, "title").value_or("Motion"));
    }
    if (auto stored = manuscript_package::persist_remotion_composition_artifacts(*folder, current); !stored) {
      return fail(std::move(stored.error()));
    }
  }
  // The lock is released by now; the answer carries the package state as read back from the
  // folder, not the scene built above.
  auto refreshed = manuscript_package::get_manuscript_package_state(*folder);
  if (!refreshed) return fail(std::move(refreshed.error()));
  return Json{{"outputPath", output->string()}, {"state", std::move(*refreshed)}, {"success", true}};
}

Result<Json> render_remotion_video(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<SceneRenderRequest>(payload, [&](const auto& request) {
    return render_remotion_video(app, state, request, ExportWriteReach::user);
  });
}

// Here a given "outputPath" goes through checked_package_export_output_path; without one, both
// channels write to the package's exports folder.
Result<Json> render_workspace_remotion_video(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<SceneRenderRequest>(payload, [&](const auto& request) {
    return render_remotion_video(app, state, request, ExportWriteReach::package_exports);
  });
}

}  // namespace vantor::manuscripts
