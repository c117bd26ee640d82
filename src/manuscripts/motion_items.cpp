#include "manuscripts/motion_items.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_document.h"
#include "manuscripts/request_reading.h"
#include "manuscripts/scene/motion_generation.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

std::string motion_bind_item_id(const Json& item) {
  const Json* bound = json_member(&item, "bindItemId");
  return bound != nullptr && bound->is_string() ? bound->get<std::string>() : std::string();
}

// Puts the new motion items in place of the motion items bound to the same media items,
// appended after everything else, and records the brief and the instructions.
Result<void> store_motion_items(Json& project, const MotionItemsGeneration& generation,
                                const std::string& instructions) {
  if (auto ensured = ensure_motion_track(project); !ensured) return ensured;
  std::vector<std::string> replaced;
  for (const Json& item : generation.items) {
    if (const Json* bound = json_member(&item, "bindItemId"); bound != nullptr && bound->is_string()) {
      replaced.push_back(bound->get<std::string>());
    }
  }
  auto items = editor_project_items_mut(project);
  if (!items) return fail(std::move(items.error()));
  if (!replaced.empty()) {
    Json kept = Json::array();
    for (Json& item : **items) {
      const Json* type = json_member(&item, "type");
      const bool is_motion = type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "motion";
      if (is_motion && std::find(replaced.begin(), replaced.end(), motion_bind_item_id(item)) != replaced.end()) {
        continue;
      }
      kept.push_back(std::move(item));
    }
    **items = std::move(kept);
  }
  for (const Json& item : generation.items) (*items)->push_back(item);
  if (auto ai = project.find("ai"); ai != project.end() && ai->is_object()) {
    (*ai)["lastMotionBrief"] = generation.brief;
    (*ai)["motionPrompt"] = instructions;
  }
  return {};
}

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::GenerateMotionItemsRequest, "GenerateMotionItemsRequest",
    optional("filePath", &R::file_path), optional("instructions", &R::instructions),
    optional("selectedItemIds", &R::selected_item_ids), optional("modelConfig", &R::model_config));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> generate_motion_items(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<GenerateMotionItemsRequest>(
      payload, [&](const GenerateMotionItemsRequest& request) { return generate_motion_items(state, request); });
}

Result<Json> generate_motion_items(AppState& state, const GenerateMotionItemsRequest& request) {
  if (!request.file_path) return refusal("filePath is required");
  const std::string instructions = request.instructions.value_or("");
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");

  Result<Json> project = [&] {
    // Loading may create or repair the file.
    auto package_lock = lock_manuscript_package(*folder);
    return manuscript_package::ensure_editor_project(*folder);
  }();
  if (!project) return fail(std::move(project.error()));

  // The model is asked without the package lock; the project is read again afterwards,
  // so what other channels changed meanwhile stays and only the motion items change.
  auto generation = generate_motion_items_for_project(
      state, *project, instructions, request.selected_item_ids.value_or(std::vector<std::string>{}),
      request.model_config.value_or(ai_model_manager::ModelOverrides{}));
  if (!generation) return fail(std::move(generation.error()));

  auto package_lock = lock_manuscript_package(*folder);
  auto current = manuscript_package::ensure_editor_project(*folder);
  if (!current) return fail(std::move(current.error()));
  if (auto stored = store_motion_items(*current, *generation, instructions); !stored) {
    return fail(std::move(stored.error()));
  }
  if (auto written = helpers::write_json_value(*folder / "editor.project.json", *current); !written) {
    return fail(std::move(written.error()));
  }
  auto package_state = manuscript_package::get_manuscript_package_state(*folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"brief", generation->brief},
              {"items", generation->items},
              {"state", std::move(*package_state)},
              {"success", true}};
}

}  // namespace vantor::manuscripts
