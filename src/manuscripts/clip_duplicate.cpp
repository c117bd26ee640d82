#include "manuscripts/clip_duplicate.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_document.h"
#include "manuscripts/editor_command_channels.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;
using manuscript_package::json_values::saturating_add_i64;
using manuscript_package::json_values::whole_member;

// Its own namespace: this file shares a compile batch with the other channel files.
namespace clip_channels {
namespace {

constexpr std::string_view kClipNotFound = "Clip not found in editor project";

bool item_has_id(const Json& item, const std::string& id) {
  const Json* item_id = json_member(&item, "id");
  return item_id && item_id->is_string() && item_id->get_ref<const std::string&>() == id;
}

// A new item id of the timeline clip form that no item of the list has yet.
std::string fresh_clip_id(const Json& items) {
  std::string id = manuscript_package::create_timeline_clip_id();
  while (std::any_of(items.begin(), items.end(), [&](const Json& item) { return item_has_id(item, id); })) {
    id = manuscript_package::create_timeline_clip_id();
  }
  return id;
}

// Resolves the package, then runs `change` on the item named "clipId" as one undo step.
Result<Json> change_editor_project_item(AppState& state, const std::string& file_path, const std::string& clip_id,
                                        const std::function<void(Json& items, Json& item)>& change) {
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");
  return change_editor_project_with_undo(state, file_path, *folder, [&](Json& project) -> Result<std::optional<Json>> {
    auto items = editor_project_items_mut(project);
    if (!items) return fail(std::move(items.error()));
    Json& list = **items;
    auto item = std::find_if(list.begin(), list.end(), [&](const Json& entry) { return item_has_id(entry, clip_id); });
    if (item == list.end()) return refusal(kClipNotFound);
    change(list, *item);
    return std::nullopt;
  });
}

}  // namespace
}  // namespace clip_channels

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::DuplicateEditorClipRequest, "DuplicateEditorClipRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id), optional("fromMs", &R::from_ms),
    optional("trackId", &R::track_id));

VANTOR_RECORD(manuscripts::ReplaceEditorClipAssetRequest, "ReplaceEditorClipAssetRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id), optional("assetId", &R::asset_id));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> duplicate_editor_project_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<DuplicateEditorClipRequest>(
      payload, [&](const DuplicateEditorClipRequest& request) { return duplicate_editor_project_clip(state, request); });
}

Result<Json> duplicate_editor_project_clip(AppState& state, const DuplicateEditorClipRequest& request) {
  if (!request.file_path || !request.clip_id) return refusal("filePath and clipId are required");
  return clip_channels::change_editor_project_item(
      state, *request.file_path, *request.clip_id, [&](Json& items, Json& item) {
        Json copy = item;
        const std::int64_t start =
            request.from_ms.value_or(saturating_add_i64(whole_member(item, "fromMs"), whole_member(item, "durationMs")));
        if (copy.is_object()) {
          copy["id"] = clip_channels::fresh_clip_id(items);
          copy["fromMs"] = start < 1 ? std::uint64_t{0} : static_cast<std::uint64_t>(start);
          if (request.track_id) copy["trackId"] = *request.track_id;
        }
        items.push_back(std::move(copy));
      });
}

Result<Json> replace_editor_project_clip_asset(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<ReplaceEditorClipAssetRequest>(
      payload,
      [&](const ReplaceEditorClipAssetRequest& request) { return replace_editor_project_clip_asset(state, request); });
}

Result<Json> replace_editor_project_clip_asset(AppState& state, const ReplaceEditorClipAssetRequest& request) {
  if (!request.file_path || !request.clip_id || !request.asset_id) {
    return refusal("filePath, clipId, and assetId are required");
  }
  return clip_channels::change_editor_project_item(state, *request.file_path, *request.clip_id, [&](Json&, Json& item) {
    if (item.is_object()) item["assetId"] = *request.asset_id;
  });
}

}  // namespace vantor::manuscripts
