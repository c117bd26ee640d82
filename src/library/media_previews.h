#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// "image", "video" or "audio" by the record's MIME type, else by its file's name; the
// other kinds of that guess ("document", "binary", ...) or "" without a file name.
std::string media_record_kind(const store::MediaAssetRecord& record);

// What the gallery shows of an asset besides its record: a small still (a picture
// scaled down, a video's frame), a video's or a voice clip's length, and a clip's
// waveform. It is derived from the file alone, so it lives in the media folder's
// "thumbnails" cache beside the video stills, named by the same key (path, length and
// modification time): a changed file is looked at again, and the cache can be deleted
// at any time and is rebuilt as the gallery is scrolled.
//
// "media:previews" answers at once from that cache: {"success": true, "previews": [one
// object a known asset: {"assetId", "state", "thumbnailUrl", "durationMs", "waveform"}]},
// "state" "ready" (what could be had is there), "pending" (being made; the event
// "media:preview-ready" brings the same object once it is) or "none" (nothing to show:
// no file, a kind without a still, or a file that cannot be read). A broken file is
// tried once a version: its failure is cached too.
Result<Json> media_previews_value(const state::AppHandle& app, AppState& state,
                                  const std::vector<std::string>& asset_ids);

// Hands every video of `records` whose still is missing or gone to the same background
// work; once the stills are made their records get them (`thumbnailUrl`) and the media
// catalogue is written again. The list that calls it answers without waiting. Without a
// handle that outlives the call (in-process callers), the stills are made here.
Result<void> queue_video_stills(const state::AppHandle& app, AppState& state,
                                std::vector<store::MediaAssetRecord>& records);

}  // namespace vantor::library
