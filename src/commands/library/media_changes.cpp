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
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::library {

namespace {

// A missing "assetId" is the empty id, which no record carries.
std::string payload_asset_id(const Json& payload) { return payload_string(payload, "assetId").value_or(""); }

}  // namespace

Result<void> saved_media_change(AppState& state, persistence::StorePartsBefore<&AppStore::media_assets>& before) {
  if (auto saved = before.save_or_put_back(state); !saved) return saved;
  auto written = vantor::library::persist_media_workspace_catalog(state);
  if (!written) before.put_back(state);
  return written;
}

Result<Json> media_update_value(AppState& state, const Json& payload) {
  const std::string id = payload_asset_id(payload);
  // The catalogue is rewritten from the store even after a refusal, so a library still
  // only in the catalogue is brought into the store first instead of being dropped.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto before = persistence::StorePartsBefore<&AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  vantor::library::MediaRecordTexts texts{payload_string(payload, "title"), payload_string(payload, "projectId"),
                                          payload_string(payload, "prompt")};
  auto answer = persistence::with_store_mut(
      state, [&](AppStore& store) { return vantor::library::update_media_record(store, id, texts); });
  if (!answer) return fail(answer.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  return std::move(*answer);
}

Result<Json> media_delete_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  const std::string id = payload_asset_id(payload);
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  // Before the list is taken: the catalogue's write would otherwise bring the removed
  // record back from the file.
  if (auto recovered = vantor::library::recover_media_catalog_records(state); !recovered) {
    return fail(recovered.error());
  }
  auto before = persistence::StorePartsBefore<&AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto removed = persistence::with_store_mut(
      state, [&](AppStore& store) { return vantor::library::remove_media_records(store, id); });
  if (!removed) return fail(removed.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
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
    return fail(cleared.error());
  }
  return Json{{"success", true}};
}

Result<Json> media_bind_value(AppState& state, const Json& payload) {
  const std::optional<std::string> manuscript_path = payload_string(payload, "manuscriptPath");
  std::optional<std::string> role = payload_string(payload, "role");
  if (role) role = ascii_lower(*role);
  const std::string asset_id = payload_string(payload, "assetId").value_or("");

  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto before = persistence::StorePartsBefore<&AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(
      state, [&](AppStore& store) { return vantor::library::bind_media_record(store, asset_id, manuscript_path); });
  if (!answer) return fail(answer.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  if (answer->value("success", false) != true || !role || !manuscript_path) return std::move(*answer);

  return vantor::library::bind_media_into_package(state, std::move(*answer), asset_id, *role, *manuscript_path);
}

}  // namespace vantor::commands::library
