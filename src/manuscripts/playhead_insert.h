#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Clips, texts and subtitles placed at the editor playhead.
namespace vantor::manuscripts {

// What the three playhead channels take. "filePath" names the package; "track" the
// track to put the new clip on (made when missing; by default the last track of the
// clip's kind); "order" its place (by default at the playhead); "durationMs" its length.
struct PlayheadInsertRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> track;
  std::optional<std::int64_t> duration_ms;
};

// "manuscripts:insert-package-clip-at-playhead": a clip of the media asset "assetId".
struct InsertClipAtPlayheadRequest : PlayheadInsertRequest {
  std::optional<std::string> asset_id;
  std::optional<std::int64_t> order;
};
Result<Json> insert_package_clip_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> insert_package_clip_at_playhead(AppState& state, const InsertClipAtPlayheadRequest& request);

// "manuscripts:insert-package-text-at-playhead": a text clip of "text", always at the
// playhead, with the "textStyle" given (null included).
struct InsertTextAtPlayheadRequest : PlayheadInsertRequest {
  std::optional<std::string> text;
  Sent<record_io::JsonObject> text_style;
};
Result<Json> insert_package_text_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> insert_package_text_at_playhead(AppState& state, const InsertTextAtPlayheadRequest& request);

// "manuscripts:insert-package-subtitle-at-playhead": a subtitle clip of "text".
struct InsertSubtitleAtPlayheadRequest : PlayheadInsertRequest {
  std::optional<std::string> text;
  std::optional<std::int64_t> order;
};
Result<Json> insert_package_subtitle_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> insert_package_subtitle_at_playhead(AppState& state, const InsertSubtitleAtPlayheadRequest& request);

}  // namespace vantor::manuscripts
