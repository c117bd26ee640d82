#pragma once

// The changes of the media library's records. Each answers only once both the store
// file and the media catalogue hold the change; when either write fails the records go
// back to how they were, so nothing the caller was told failed is shown or written later.
// They sit beside the channels because the put-back of a saved store change does; the
// record edits themselves and the package bindings are the library area's.

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "persistence/saved_store_change.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The media changes' requests, read once by the channel. The workflow tool's media
// commands send their options under their own spellings ("asset-id",
// "manuscript-path", "project-id") beside the channel's, and its bridge adds the asking
// session and tool call to every media request ("sessionId", "ownerSessionId",
// "toolCallId"), which the changes do not use. Texts are kept as sent.
struct MediaUpdateRequest {
  std::optional<std::string> asset_id, asset_id_option;
  std::optional<std::string> title;
  std::optional<std::string> project_id, project_id_option;
  std::optional<std::string> prompt;
  std::optional<std::string> session_id, owner_session_id, tool_call_id;
};

struct MediaDeleteRequest {
  std::optional<std::string> asset_id;
  std::optional<std::string> session_id, owner_session_id, tool_call_id;
};

struct MediaBindRequest {
  std::optional<std::string> asset_id, asset_id_option;
  std::optional<std::string> manuscript_path, manuscript_path_option;
  std::optional<std::string> role;
  std::optional<std::string> session_id, owner_session_id, tool_call_id;
};

// Answers a change of the store's media records once both the store file and the
// catalogue hold it; when either write fails the records go back to how `before` holds
// them.
Result<void> saved_media_change(AppState& state, persistence::StorePartsBefore<&store::AppStore::media_assets>& before);

// Sets "title", "projectId" and "prompt" of the record "assetId" (trimmed; a key left
// out, or blank, clears its field) and stamps `updatedAt`; refusal "媒体资产不存在". The
// catalogue is rewritten either way.
Result<Json> media_update_value(AppState& state, const MediaUpdateRequest& request);

// Removes every record "assetId" from the library (files stay on disk), rewrites the
// catalogue either way and, after a removal, the index artifacts of "media:<id>".
// Refusal "媒体资产不存在".
Result<Json> media_delete_value(const state::AppHandle& app, AppState& state, const MediaDeleteRequest& request);

// "media:bind": sets `boundManuscriptPath` of the record "assetId" to "manuscriptPath"
// (cleared without one) and rewrites the catalogue; for the role "cover" or "image" on
// a manuscript package it also adds or updates the asset's entry in the package's
// "bindings.json" and answers the package state beside the record. Refusal
// "媒体资产不存在"; a "bindings.json" that cannot be read or parsed is left as it is and
// refused with the read error.
Result<Json> media_bind_value(AppState& state, const MediaBindRequest& request);

}  // namespace vantor::commands::library
