#include "commands/library/media_catalog.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/text_helpers.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/meta_file_lock.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::commands::library {

namespace fs = std::filesystem;

namespace {

// Where the record's file is found now: its absolute path, else its relative path under
// the media folder.
std::optional<fs::path> asset_file(const MediaAssetRecord& record, const fs::path& media) {
  std::error_code error;
  if (record.absolute_path && !trim_text(*record.absolute_path).empty()) {
    const fs::path absolute(*record.absolute_path);
    if (fs::is_regular_file(absolute, error)) return absolute;
  }
  if (record.relative_path && !trim_text(*record.relative_path).empty()) {
    const fs::path relative = media / fs::path(*record.relative_path).relative_path();
    if (fs::is_regular_file(relative, error)) return relative;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<MediaAssetRecord>> existing_media_asset_by_content_hash(AppState& state,
                                                                             std::string_view hash) {
  const std::string wanted(trim_text(hash));
  if (wanted.empty()) return std::optional<MediaAssetRecord>();
  Result<fs::path> media = media_root(state);
  if (!media) return fail(media.error());
  auto assets = persistence::with_store(state, [](const AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  for (const MediaAssetRecord& record : *assets) {
    if (record.content_hash == wanted && record.exists && asset_file(record, *media)) return std::optional(record);
  }
  // Records written before hashes were kept are hashed on every lookup, without the
  // lock; a record whose stored hash differs is not a copy, whatever its file holds now.
  for (const MediaAssetRecord& record : *assets) {
    if (record.content_hash || !record.exists) continue;
    std::optional<Result<std::string>> actual;
    if (record.absolute_path) actual = file_content_hash(*record.absolute_path);
    if ((!actual || !*actual) && record.relative_path) {
      actual = file_content_hash(*media / fs::path(*record.relative_path).relative_path());
    }
    if (actual && *actual && **actual == wanted) return std::optional(record);
  }
  return std::optional<MediaAssetRecord>();
}

namespace {

// Rewrites one catalogue file from the store. The store is read inside the file's lock,
// so when two changes race, the later snapshot is always the one left on disk, and the
// file is replaced through a sibling so a crash never leaves half of it.
template <class Record>
Result<void> persist_workspace_catalog(const Result<fs::path>& folder, AppState& state,
                                       std::vector<Record> AppStore::*records) {
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "catalog.json";
  knowledge::MetaFileLock lock(file);
  auto assets = persistence::with_store(state, [&](const AppStore& store) {
    Json list = Json::array();
    for (const Record& record : store.*records) list.push_back(write_record_value(record));
    return list;
  });
  if (!assets) return fail(assets.error());
  return knowledge::write_json_file_atomically(file, Json{{"assets", std::move(*assets)}, {"version", 1}});
}

}  // namespace

Result<void> persist_media_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(media_root(state), state, &AppStore::media_assets);
}

Result<void> persist_cover_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(cover_root(state), state, &AppStore::cover_assets);
}

void install_media_library_access() {
  knowledge::set_media_library_access(knowledge::MediaLibraryAccess{
      .existing_media_asset_by_content_hash = &existing_media_asset_by_content_hash,
      .persist_media_workspace_catalog = &persist_media_workspace_catalog,
  });
}

}  // namespace vantor::commands::library
