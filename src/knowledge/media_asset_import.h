#pragma once

// Pictures that reach the media library from the knowledge import interface: each is
// brought into "imports/knowledge-api" of the media folder, recognised by its content
// hash when the library already holds it, and otherwise recorded as a new media asset.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// One picture of an import request.
struct KnowledgeMediaAssetItemInput {
  std::optional<std::string> title;
  std::string source;  // a local path or file address, a web address or a data URL
  std::optional<std::string> mime_type;

  bool operator==(const KnowledgeMediaAssetItemInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeMediaAssetItemInput);

struct KnowledgeMediaAssetIngestRequest {
  std::optional<std::string> space_id;
  KnowledgeSourceInput source;
  std::vector<KnowledgeMediaAssetItemInput> items;

  bool operator==(const KnowledgeMediaAssetIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeMediaAssetIngestRequest);

Result<KnowledgeMediaAssetIngestRequest> media_asset_ingest_request_from_text(std::string_view text);
Result<KnowledgeMediaAssetIngestRequest> media_asset_ingest_request_from_value(Json payload);

// What the importers need of the media library, which lives in the channel layer above
// this one: the picture already holding a content hash, and the rewrite of the media
// catalogue from the store. Installed once at start-up.
struct MediaLibraryAccess {
  std::function<Result<std::optional<store::MediaAssetRecord>>(AppState&, std::string_view hash)>
      existing_media_asset_by_content_hash;
  std::function<Result<void>(AppState&)> persist_media_workspace_catalog;
  // For a change that only added assets at the end: they may go to the catalogue's
  // journal instead of a whole rewrite.
  std::function<Result<void>(AppState&)> persist_media_workspace_catalog_appends;
};
void set_media_library_access(MediaLibraryAccess access);

// The installed access; fails with "media library is not available" before start-up
// installed it.
Result<MediaLibraryAccess> media_library_access();

// Imports the request's pictures (1 to 64 items). Nothing is stored unless every item
// succeeds. Answers {assets, imported, kind: "media-assets", reused, success: true}.
Result<Json> ingest_media_assets(const state::AppHandle* app, AppState& state,
                                 KnowledgeMediaAssetIngestRequest request);

// A new record for a stored file inside the media folder; writes nothing. Fails when the
// file is not a picture (by extension or a claimed "image/" type) or lies outside the
// media folder.
Result<store::MediaAssetRecord> create_media_asset_record(const std::filesystem::path& media_root,
                                                   const std::filesystem::path& stored_file,
                                                   std::string_view source_name,
                                                   const KnowledgeSourceInput& source_input,
                                                   const KnowledgeMediaAssetItemInput& item);

// "knowledge:changed" {at, kind: "media-assets"} and an index rebuild; nothing without a
// handle.
void emit_media_assets_changed(const state::AppHandle* app, AppState& state);

// True when the bytes begin like a PNG, JPEG, GIF, WebP, BMP or SVG picture.
bool has_image_signature(std::string_view head);

}  // namespace vantor::knowledge
