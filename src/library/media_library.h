#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/payload.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The media library as the user browses it: the records, newest first, their files and
// folder opened with the desktop's default handler, and the edits of single records.
namespace vantor::library {

// The refusal of a call naming a media record the library does not hold.
inline constexpr std::string_view kMediaAssetMissing = "媒体资产不存在";

// Every media record, newest `createdAt` first (text order, ties in store order), after
// filling an empty store from the catalogue file; the missing video stills are made in
// the background (see queue_video_stills). Neither step can fail the list.
Result<Json> media_list_value(const state::AppHandle& app, AppState& state);

// What a gallery narrows the list to; an unset field does not narrow it.
struct MediaListFilter {
  std::optional<std::string> kind;        // "image", "video" or "audio": the MIME type's, else the file name's
  std::optional<std::string> source;      // the record's `source`, exactly
  std::optional<std::string> project_id;  // the record's `projectId` (the gallery's tag), exactly
  std::optional<std::int64_t> since_ms;   // added at or after this instant
  bool any() const { return kind || source || project_id || since_ms; }
};

// One page of that list (filtered), {"success": true, "assets": [...], "total",
// "nextCursor"}: only the page's records are copied and answered, and only their video
// stills queued. "total" counts the filtered list. The first page also carries "facets":
// {"sources", "projectIds"}, the distinct values of the whole library, sorted, for the
// gallery's filters.
Result<Json> media_list_page_value(const state::AppHandle& app, AppState& state, const ListPageRequest& page,
                                   const MediaListFilter& filter = {});

// "media:open": the record's id (trimmed; empty, which no record has, when none).
struct MediaOpenRequest {
  std::string asset_id;
};
// Reads it once from the channel payload {assetId}; any other key, or an id that is not
// a text, is refused naming the field.
Result<MediaOpenRequest> read_media_open_request(const Json& payload);

// Opens the file of the record with the desktop's default handler (its absolute path,
// else its relative path in the media folder; existence not checked). Refusals
// "媒体资产不存在", "媒体资产没有可打开的文件路径"; the opener's failure is an error.
Result<Json> media_open_value(AppState& state, const MediaOpenRequest& request);

// The record edits of the media channels, made under the store lock by their caller,
// which then saves the change; each stamps `updatedAt` of the record it changes.

// The texts "media:update" sets; a text left out clears its field.
struct MediaRecordTexts {
  std::optional<std::string> title;
  std::optional<std::string> project_id;
  std::optional<std::string> prompt;
};

// Sets the texts of the first record with the id: {"asset", "success": true}, or the
// refusal kMediaAssetMissing.
Json update_media_record(store::AppStore& store, std::string_view id, const MediaRecordTexts& texts);

// Sets `boundManuscriptPath` of the first record with the id (cleared with none):
// {"asset", "success": true}, or the refusal kMediaAssetMissing.
Json bind_media_record(store::AppStore& store, std::string_view id, const std::optional<std::string>& manuscript_path);

// Removes every record with the id; whether there was one.
bool remove_media_records(store::AppStore& store, std::string_view id);

// Opens the media folder (created when missing) with the desktop's default handler.
Result<Json> media_open_root_value(AppState& state);

}  // namespace vantor::library
