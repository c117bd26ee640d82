#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// The file a media record stands for: its absolute path when it has one, else its
// relative path inside the media folder; none with neither. Existence is not checked.
std::optional<std::filesystem::path> media_asset_file_path(const store::MediaAssetRecord& record,
                                                           const std::filesystem::path& media);

// True when the URL can be shown as a still as it is: any non-blank text that does not
// begin with "file://" (exactly, lower case) is taken unchecked; a "file://" URL only
// when it names an existing regular file on this machine (no host, or "localhost").
bool media_thumbnail_url_is_usable(const std::optional<std::string>& url);

// Gives every video asset whose file is present but whose still is missing or gone a
// new still (ensure_video_thumbnail_for_path), stamps the records it changed and then
// rewrites the media catalogue. Nothing is written when no still was made. Fails with
// the media folder's, the store lock's or the catalogue write's text.
Result<void> backfill_video_thumbnails_for_media_assets(const state::AppHandle& app, AppState& state);

// The same for the given copies of store records only (a page of the list): the store's
// records get their new stills as above, and so do the copies.
Result<void> backfill_video_thumbnails_for_records(const state::AppHandle& app, AppState& state,
                                                   std::vector<store::MediaAssetRecord>& records);

}  // namespace vantor::library
