#include "library/media_thumbnails.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "library/media_catalog.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_quietly(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

struct ThumbnailCandidate {
  std::string id;
  fs::path file;
};

}  // namespace

std::optional<fs::path> media_asset_file_path(const store::MediaAssetRecord& record, const fs::path& media) {
  if (record.absolute_path) return fs::path(*record.absolute_path);
  // A relative path always stays below the media folder, even if written with a leading "/".
  if (record.relative_path) return media / fs::path(*record.relative_path).relative_path();
  return std::nullopt;
}

bool media_thumbnail_url_is_usable(const std::optional<std::string>& url) {
  if (!url) return false;
  const std::string_view trimmed = trim_text(*url);
  if (trimmed.empty()) return false;
  if (!trimmed.starts_with("file://")) return true;
  std::optional<std::string> path = workspace::resolve_local_path(trimmed);
  // A URL naming another machine ("//host/...") is never a file here.
  if (!path || path->empty() || path->starts_with("//")) return false;
  return is_regular_file_quietly(*path);
}

Result<void> backfill_video_thumbnails_for_media_assets(const state::AppHandle& app, AppState& state) {
  auto assets = persistence::with_store(state, [](const store::AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  return backfill_video_thumbnails_for_records(app, state, *assets);
}

Result<void> backfill_video_thumbnails_for_records(const state::AppHandle& app, AppState& state,
                                                   std::vector<store::MediaAssetRecord>& records) {
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  // The files are looked at on the copy, so the store lock is never held over disk work.
  std::vector<ThumbnailCandidate> candidates;
  for (const store::MediaAssetRecord& record : records) {
    if (media_thumbnail_url_is_usable(record.thumbnail_url)) continue;
    std::optional<fs::path> file = media_asset_file_path(record, *media);
    if (!file || workspace::guess_mime_and_kind(*file).kind != "video" || !is_regular_file_quietly(*file)) continue;
    candidates.push_back({record.id, std::move(*file)});
  }
  if (candidates.empty()) return {};

  std::vector<std::pair<std::string, std::string>> made;
  for (const ThumbnailCandidate& candidate : candidates) {
    if (auto url = workspace::loaders::ensure_video_thumbnail_for_path(app, state, candidate.file)) made.emplace_back(candidate.id, *url);
  }
  if (made.empty()) return {};

  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (const auto& [id, url] : made) {
      // Looked up again by id: a record deleted while the stills were made is skipped.
      for (store::MediaAssetRecord& record : store.media_assets) {
        if (record.id != id) continue;
        record.thumbnail_url = url;
        record.updated_at = now_rfc3339();
        for (store::MediaAssetRecord& copy : records) {
          if (copy.id == id) copy = record;
        }
        break;
      }
    }
  });
  if (!stored) return fail(stored.error());
  return persist_media_workspace_catalog(state);
}

}  // namespace vantor::library
