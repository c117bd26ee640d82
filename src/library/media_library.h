#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The "media:" channels: the media library, its catalogue file, imports and manuscript bindings.
ChannelOutcome handle_media_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                   const Json& payload);

// Every media record, newest `createdAt` first (text order, ties in store order), after
// filling an empty store from the catalogue file and making the missing video stills;
// neither of those two steps can fail the list.
Result<Json> media_list_value(const shell::AppHandle& app, AppState& state);

// Opens the file of the record "assetId" with the desktop's default handler (its
// absolute path, else its relative path in the media folder; existence not checked).
// Refusals "媒体资产不存在", "媒体资产没有可打开的文件路径"; the opener's failure is an error.
Result<Json> media_open_value(AppState& state, const Json& payload);

// Sets "title", "projectId" and "prompt" of the record "assetId" (a key left out clears
// its field) and stamps `updatedAt`; refusal "媒体资产不存在". The catalogue is rewritten
// either way.
Result<Json> media_update_value(AppState& state, const Json& payload);

// Removes every record "assetId" from the library (files stay on disk), rewrites the
// catalogue either way and, after a removal, the index artifacts of "media:<id>".
// Refusal "媒体资产不存在".
Result<Json> media_delete_value(const shell::AppHandle& app, AppState& state, const Json& payload);

// Opens the media folder (created when missing) with the desktop's default handler.
Result<Json> media_open_root_value(AppState& state);

}  // namespace vantor::commands::library
