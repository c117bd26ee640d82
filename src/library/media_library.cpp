#include "commands/library/media_channels.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "base/payload.h"
#include "base/time_helpers.h"
#include "commands/library/channel_support.h"
#include "commands/library/media_catalog.h"
#include "commands/library/media_import.h"
#include "commands/library/media_thumbnails.h"
#include "knowledge_index/mod.h"
#include "persistence/store_access.h"
#include "platform/opener.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::commands::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMediaAssetMissing = "媒体资产不存在";

// A missing "assetId" is the empty id, which no record carries.
std::string payload_asset_id(const Json& payload) { return payload_string(payload, "assetId").value_or(""); }

Result<Json> open_target(std::string target) {
  if (auto opened = platform::opener::open_with_default_application(target); !opened) return fail(opened.error());
  return Json{{"path", std::move(target)}, {"success", true}};
}

}  // namespace

Result<Json> media_list_value(const shell::AppHandle& app, AppState& state) {
  (void)persistence::ensure_store_hydrated_for_media(state);
  (void)backfill_video_thumbnails_for_media_assets(app, state);
  auto assets = persistence::with_store(state, [](const AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  std::stable_sort(assets->begin(), assets->end(), [](const MediaAssetRecord& a, const MediaAssetRecord& b) {
    return a.created_at > b.created_at;
  });
  Json list = Json::array();
  for (const MediaAssetRecord& record : *assets) list.push_back(write_record_value(record));
  return Json{{"assets", std::move(list)}, {"success", true}};
}

Result<Json> media_open_value(AppState& state, const Json& payload) {
  const std::string id = payload_asset_id(payload);
  auto found = persistence::with_store(state, [&](const AppStore& store) -> std::optional<MediaAssetRecord> {
    for (const MediaAssetRecord& record : store.media_assets) {
      if (record.id == id) return record;
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (!*found) return refusal(kMediaAssetMissing);
  const MediaAssetRecord& record = **found;
  std::optional<fs::path> target;
  if (record.absolute_path) {
    target = fs::path(*record.absolute_path);
  } else if (record.relative_path) {
    // Without a media folder the relative path leads nowhere; that is the refusal below.
    if (Result<fs::path> media = media_root(state)) target = media_asset_file_path(record, *media);
  }
  if (!target) return refusal("媒体资产没有可打开的文件路径");
  return open_target(target->string());
}

Result<Json> media_update_value(AppState& state, const Json& payload) {
  const std::string id = payload_asset_id(payload);
  // The catalogue is rewritten from the store even after a refusal, so a library still
  // only in the catalogue is brought into the store first instead of being dropped.
  (void)persistence::ensure_store_hydrated_for_media(state);
  auto before = StorePartsBefore<&AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(state, [&](AppStore& store) -> Json {
    for (MediaAssetRecord& record : store.media_assets) {
      if (record.id != id) continue;
      record.title = payload_string(payload, "title");
      record.project_id = payload_string(payload, "projectId");
      record.prompt = payload_string(payload, "prompt");
      record.updated_at = now_rfc3339();
      return Json{{"asset", write_record_value(record)}, {"success", true}};
    }
    return refusal(kMediaAssetMissing);
  });
  if (!answer) return fail(answer.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  return std::move(*answer);
}

Result<Json> media_delete_value(const shell::AppHandle& app, AppState& state, const Json& payload) {
  const std::string id = payload_asset_id(payload);
  (void)persistence::ensure_store_hydrated_for_media(state);
  auto before = StorePartsBefore<&AppStore::media_assets>::take(state);
  if (!before) return fail(before.error());
  auto removed = persistence::with_store_mut(state, [&](AppStore& store) {
    return std::erase_if(store.media_assets, [&](const MediaAssetRecord& record) { return record.id == id; }) > 0;
  });
  if (!removed) return fail(removed.error());
  if (auto written = saved_media_change(state, *before); !written) return fail(written.error());
  if (!*removed) return refusal(kMediaAssetMissing);
  if (auto cleared = knowledge_index::delete_source_artifacts_and_emit(app, state, "media:" + id, "media-delete");
      !cleared) {
    return fail(cleared.error());
  }
  return Json{{"success", true}};
}

Result<Json> media_open_root_value(AppState& state) {
  Result<fs::path> media = media_root(state);
  if (!media) return fail(media.error());
  return open_target(media->string());
}

ChannelOutcome handle_media_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                   const Json& payload) {
  if (channel == "media:list") return ChannelOutcome::from(media_list_value(app, state));
  if (channel == "media:open") return ChannelOutcome::from(media_open_value(state, payload));
  if (channel == "media:update") return ChannelOutcome::from(media_update_value(state, payload));
  if (channel == "media:delete") return ChannelOutcome::from(media_delete_value(app, state, payload));
  if (channel == "media:open-root") return ChannelOutcome::from(media_open_root_value(state));
  if (channel == "media:import-files") return ChannelOutcome::from(media_import_files_value(app, state));
  if (channel == "media:bind") return ChannelOutcome::from(media_bind_value(state, payload));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
