#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/export_paths.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Rich-post exports and the card preview. Each channel reads its payload once into its
// request (a key it does not take, or a value of the wrong kind, is refused naming the
// field; null counts as absent); texts are trimmed and a blank one counts as none.
namespace vantor::manuscripts {

// "manuscripts:pick-richpost-export-path": {filePath} of a post package.
struct RichpostExportPickRequest {
  std::optional<std::string> file_path;
};
// A list of the request carried on as it is: the archive's entries, each {name,
// dataBase64}, checked as they are written.
struct RichpostArchiveEntries {
  Json value;
};
// "manuscripts:save-richpost-export-archive": {outputPath, entries}.
struct RichpostArchiveRequest {
  std::optional<std::string> output_path;
  std::optional<RichpostArchiveEntries> entries;
};
// "manuscripts:save-richpost-export-image": {outputPath, dataBase64}.
struct RichpostImageRequest {
  std::optional<std::string> output_path;
  std::optional<std::string> data_base64;
};
// "manuscripts:save-richpost-card-preview": {filePath, dataBase64}.
struct RichpostCardPreviewRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> data_base64;
};


Result<Json> pick_richpost_export_path(AppState& state, const RichpostExportPickRequest& request);
Result<Json> save_richpost_export_archive(AppState& state, const RichpostArchiveRequest& request,
                                          ExportWriteReach reach);
Result<Json> save_richpost_export_image(AppState& state, const RichpostImageRequest& request,
                                        ExportWriteReach reach);
Result<Json> save_richpost_card_preview(AppState& state, const RichpostCardPreviewRequest& request);

// The channels, each reading its payload into its request.
Result<Json> pick_richpost_export_path(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_richpost_export_archive(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_richpost_export_image(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_richpost_card_preview(const state::AppHandle& app, AppState& state, const Json& payload);

// The archive and image channels for a caller held to the workspace.
Result<Json> save_workspace_richpost_export_archive(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_workspace_richpost_export_image(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
