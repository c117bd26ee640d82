#include "manuscripts/scene_channels.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_save.h"
#include "manuscripts/scene/ai_scene.h"
#include "manuscripts/scene/media_scope.h"
#include "manuscripts/scene/scene_context.h"
#include "persistence/store_access.h"
#include "provider_runtime/config_runtime.h"
#include "state/app_state.h"
#include "workspace/local_files.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;
using manuscript_package::json_values::at_pointer;

namespace {

constexpr std::string_view kScenePathRequired = "filePath is required";
constexpr std::string_view kSceneChangedElsewhere = "这个动效场景在你打开后已在别处修改，本次保存没有写入";

// The package folder of a scene channel: the resolved path when it is a folder, else
// the refusal to answer.
Result<std::variant<fs::path, Json>> scene_package_folder(AppState& state, std::string_view file_path) {
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return Json{{"error", "Not a manuscript package"}, {"success", false}};
  return *folder;
}

std::string scene_title_of(const Json& package_state) {
  const Json* title = at_pointer(package_state, "/manifest/title");
  return title != nullptr && title->is_string() ? title->get<std::string>() : std::string("Motion");
}

Json scene_clips_of(const Json& package_state) {
  const Json* clips = at_pointer(package_state, "/timelineSummary/clips");
  return clips != nullptr && clips->is_array() ? *clips : Json::array();
}

std::string model_config_summary(const std::optional<ai_model_manager::ModelOverrides>& config) {
  if (!config) return "none";
  return fmt::format("baseURL={} | modelName={} | protocol={} | apiKeyPresent={}", config->base_url.value_or(""),
                     config->model.value_or(""), config->protocol.value_or(""), config->api_key.has_value());
}

std::string resolved_config_summary(const std::optional<runtime_records::ResolvedChatConfig>& config) {
  if (!config) return "none";
  const bool key_present = config->api_key && !is_blank(*config->api_key);
  return fmt::format("base_url={} | model_name={} | protocol={} | api_key_present={}", config->base_url,
                     config->model_name, config->protocol, key_present);
}

// "manuscripts:get-remotion-context" in its object form.
struct SceneContextRequest {
  std::optional<std::string> file_path;
};

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::SceneGenerateRequest, "SceneGenerateRequest",
    optional("filePath", &R::file_path), optional("instructions", &R::instructions),
    optional("sessionId", &R::session_id), optional("modelConfig", &R::model_config));

VANTOR_RECORD(manuscripts::SceneSaveRequest, "SceneSaveRequest",
    optional("filePath", &R::file_path), defaulted("scene", &R::scene),
    optional("baseVersion", &R::base_version));

VANTOR_RECORD(manuscripts::SceneUiUpdateRequest, "SceneUiUpdateRequest",
    optional("filePath", &R::file_path), optional("sceneUi", &R::scene_ui));

VANTOR_RECORD(manuscripts::SceneContextRequest, "SceneContextRequest", optional("filePath", &R::file_path));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> generate_remotion_scene(AppState& state, const SceneGenerateRequest& request) {
  const std::string file_path = text_or(request.file_path);
  auto folder = scene_package_folder(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (auto* refused = std::get_if<Json>(&*folder)) return std::move(*refused);
  const fs::path& package_folder = std::get<fs::path>(*folder);

  auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!package_state) return fail(std::move(package_state.error()));
  auto context = scene::remotion_context_value(state, package_folder, file_path);
  if (!context) return fail(std::move(context.error()));

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(std::move(settings.error()));
  auto resolved = auth::runtime_slot(state).with(
      [&](const auth::AuthRuntimeState& runtime) {
        const Json projected = auth::project_settings_for_runtime(*settings, runtime);
        return provider_runtime::resolve_chat_config(projected,
                                                     request.model_config.value_or(ai_model_manager::ModelOverrides{}));
      },
      auth::kAuthRuntimePoisoned);
  if (!resolved) return fail(std::move(resolved.error()));

  const std::string instructions = text_or(request.instructions);
  const std::string line = fmt::format(
      "[video][remotion_generate] start | filePath={} | sessionId={} | clips={} | instructionsChars={} | "
      "payloadModelConfig={} | resolvedConfig={}",
      file_path, text_or(request.session_id), scene_clips_of(*package_state).size(), char_count(instructions),
      model_config_summary(request.model_config), resolved_config_summary(*resolved));
  std::fprintf(stderr, "%s\n", line.c_str());
  append_debug_log_state(state, line);

  // The director is switched off, so its refusal is the answer; nothing is written.
  auto directed = scene::run_animation_director_subagent();
  if (!directed) return fail(std::move(directed.error()));
  return channel_not_available("manuscripts:generate-remotion-scene");
}

Result<Json> save_remotion_scene(AppState& state, const SceneSaveRequest& request) {
  auto folder = scene_package_folder(state, text_or(request.file_path));
  if (!folder) return fail(std::move(folder.error()));
  if (auto* refused = std::get_if<Json>(&*folder)) return std::move(*refused);
  const fs::path& package_folder = std::get<fs::path>(*folder);
  auto media_roots = scene::scene_media_roots(state);
  if (!media_roots) return fail(std::move(media_roots.error()));
  {
    auto package_lock = lock_manuscript_package(package_folder);
    auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
    if (!package_state) return fail(std::move(package_state.error()));
    const std::string title = scene_title_of(*package_state);
    const Json clips = scene_clips_of(*package_state);
    const Json base = package_state->contains("remotion")
                          ? (*package_state)["remotion"]
                          : manuscript_package::build_default_remotion_scene(title, clips);
    // A caller naming the version of the scene its patch was made on ("remotionVersion"
    // of the state it shows) never replaces a scene changed since (another window's
    // save); the package lock keeps the check and the write one step.
    if (const auto version = normalize_optional_string(request.base_version)) {
      std::string current = dump_compact(base);
      if (workspace::text_content_hash(current) != *version) {
        return text_conflict_answer(std::move(current), kSceneChangedElsewhere);
      }
    }
    const Json merged = scene::merge_remotion_scene_patch(base, request.scene);
    const Json normalized = scene::normalize_ai_remotion_scene(merged, base, clips, title);
    if (auto bounded = scene::check_scene_bounds(normalized); !bounded) return refusal(bounded.error().message());
    // The scene is shown by the render, which must never read a file from outside the
    // workspace a scene happens to name.
    if (auto checked = scene::check_scene_media_sources(normalized, *media_roots, package_folder); !checked) {
      return fail(std::move(checked.error()));
    }
    if (auto stored = manuscript_package::persist_remotion_composition_artifacts(package_folder, normalized);
        !stored) {
      return fail(std::move(stored.error()));
    }
  }
  auto refreshed = manuscript_package::get_manuscript_package_state(package_folder);
  if (!refreshed) return fail(std::move(refreshed.error()));
  return Json{{"state", std::move(*refreshed)}, {"success", true}};
}

Result<Json> get_remotion_context(AppState& state, std::string_view file_path) {
  if (file_path.empty()) return refusal(kScenePathRequired);
  auto folder = scene_package_folder(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (auto* refused = std::get_if<Json>(&*folder)) return std::move(*refused);
  auto context = scene::remotion_context_value(state, std::get<fs::path>(*folder), file_path);
  if (!context) return fail(std::move(context.error()));
  return Json{{"state", std::move(*context)}, {"success", true}};
}

Result<Json> update_package_scene_ui(AppState& state, const SceneUiUpdateRequest& request) {
  const auto file_path = normalize_optional_string(request.file_path);
  if (!file_path) return refusal(kScenePathRequired);
  auto folder = scene_package_folder(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (auto* refused = std::get_if<Json>(&*folder)) return std::move(*refused);
  const fs::path& package_folder = std::get<fs::path>(*folder);
  const Json scene_ui = request.scene_ui.value_or(Json{{"focusedGroupId", nullptr},
                                           {"itemGroups", Json::object()},
                                           {"itemLocks", Json::object()},
                                           {"itemOrder", Json::array()},
                                           {"itemVisibility", Json::object()}});
  {
    auto package_lock = lock_manuscript_package(package_folder);
    if (auto written = helpers::write_json_value(package_folder / "scene-ui.json", scene_ui); !written) {
      return fail(std::move(written.error()));
    }
  }
  auto refreshed = manuscript_package::get_manuscript_package_state(package_folder);
  if (!refreshed) return fail(std::move(refreshed.error()));
  return Json{{"state", std::move(*refreshed)}, {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> generate_remotion_scene(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<SceneGenerateRequest>(payload,
                                            [&](const auto& request) { return generate_remotion_scene(state, request); });
}

Result<Json> save_remotion_scene(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<SceneSaveRequest>(payload, [&](const auto& request) { return save_remotion_scene(state, request); });
}

Result<Json> get_remotion_context(const state::AppHandle&, AppState& state, const Json& payload) {
  if (payload.is_string()) {
    const std::string path = read_path_payload(payload);
    return get_remotion_context(state, path);
  }
  return with_request<SceneContextRequest>(
      payload, [&](const auto& request) { return get_remotion_context(state, text_or(request.file_path)); });
}

Result<Json> update_package_scene_ui(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<SceneUiUpdateRequest>(payload,
                                            [&](const auto& request) { return update_package_scene_ui(state, request); });
}

}  // namespace vantor::manuscripts
