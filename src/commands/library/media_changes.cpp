#include "commands/library/media_changes.h"

#include <optional>
#include <string>
#include <utility>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "knowledge_index/mod.h"
#include "library/media_catalog.h"
#include "library/media_import.h"
#include "library/media_library.h"
#include "library/refusal.h"
#include "media_runtime/image_artifacts.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::library {

namespace {

// The first of the texts that is not blank, trimmed.
std::optional<std::string> first_text(const std::optional<std::string>& first,
                                      const std::optional<std::string>& second) {
  if (auto text = normalize_optional_string(first)) return text;
  return normalize_optional_string(second);
}

}  // namespace

Result<void> saved_media_change(AppState& state, persistence::StorePartsBefore<&store::AppStore::media_assets>& before) {
  if (auto saved = before.save_or_put_back(state); !saved) return saved;
  auto written = vantor::library::persist_media_workspace_catalog(state);
  if (!written) before.put_back(state);
  return written;
}

Result<Json> media_update_value(AppState& state, const MediaUpdateRequest& request) {
  // A missing asset id is the empty id, which no record carries.
  const std::string id = first_text(request.asset_id, request.asset_id_option).value_or("");
  // The catalogue is rewritten from the store even after a refusal, so a library still
  // only in the catalogue is brought into the store first instead of being dropped.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto before = persistence::StorePartsBefore<&store::AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  vantor::library::MediaRecordTexts texts{normalize_optional_string(request.title),
                                          first_text(request.project_id, request.project_id_option),
                                          normalize_optional_string(request.prompt)};
  auto answer = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return vantor::library::update_media_record(store, id, texts); });
  if (!answer) return fail(answer.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  return std::move(*answer);
}

Result<Json> media_delete_value(const state::AppHandle& app, AppState& state, const MediaDeleteRequest& request) {
  const std::string id = normalize_optional_string(request.asset_id).value_or("");
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  // Before the list is taken: the catalogue's write would otherwise bring the removed
  // record back from the file.
  if (auto recovered = vantor::library::recover_media_catalog_records(state); !recovered) {
    return fail(recovered.error());
  }
  auto before = persistence::StorePartsBefore<&store::AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto removed = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return vantor::library::remove_media_records(store, id); });
  if (!removed) return fail(removed.error());
  // The job database learns of the delete before the library lets go: an image job's
  // artifact row would otherwise bring the picture back at the next start.
  if (*removed) {
    if (auto noted = media_runtime::note_deleted_media_asset(state, id); !noted) {
      before->put_back(state);
      return fail(noted.error());
    }
  }
  if (auto written = saved_media_change(state, *before); !written) {
    if (*removed) (void)media_runtime::forget_deleted_media_asset(state, id);
    return fail(written.error());
  }
  if (!*removed) return vantor::library::refusal(vantor::library::kMediaAssetMissing);
  // The asset and its index rows go as one change: when the rows cannot be removed (a
  // failed write; a busy index finishes the removal once it is free) the asset is put
  // back in the store and the catalogue, so the refused delete leaves it listed, and a
  // retry removes what is left.
  if (auto cleared = knowledge_index::delete_source_artifacts_and_emit(app, state, "media:" + id, "media-delete");
      !cleared) {
    before->put_back(state);
    (void)persistence::persist_store_now(state);
    (void)vantor::library::persist_media_workspace_catalog(state);
    (void)media_runtime::forget_deleted_media_asset(state, id);
    return fail(cleared.error());
  }
  return Json{{"success", true}};
}

Result<Json> media_bind_value(AppState& state, const MediaBindRequest& request) {
  const std::optional<std::string> manuscript_path =
      first_text(request.manuscript_path, request.manuscript_path_option);
  std::optional<std::string> role = normalize_optional_string(request.role);
  if (role) role = ascii_lower(*role);
  const std::string asset_id = first_text(request.asset_id, request.asset_id_option).value_or("");

  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto before = persistence::StorePartsBefore<&store::AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return vantor::library::bind_media_record(store, asset_id, manuscript_path); });
  if (!answer) return fail(answer.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  if (answer->value("success", false) != true || !role || !manuscript_path) return std::move(*answer);

  return vantor::library::bind_media_into_package(state, std::move(*answer), asset_id, *role, *manuscript_path);
}

}  // namespace vantor::commands::library
