#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Motion items planned by the model.
namespace vantor::manuscripts {

// "manuscripts:generate-motion-items": the model proposes motion items for the media
// items of the package "filePath" ("selectedItemIds", as given, when not empty; else
// all), following the user's "instructions", with the model choice "modelConfig".
struct GenerateMotionItemsRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> instructions;
  std::optional<std::vector<std::string>> selected_item_ids;
  std::optional<ai_model_manager::ModelOverrides> model_config;
};
Result<Json> generate_motion_items(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> generate_motion_items(AppState& state, const GenerateMotionItemsRequest& request);

}  // namespace vantor::manuscripts
