#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// Puts an image attached in chat into the media library: a file already inside the
// media folder is used where it lies, any other is copied into
// "imports/chat-attachments"; a picture whose content hash the library already holds
// gives that record (and the new copy is removed). A new record (source "chat-upload")
// is appended to the store's media assets, the media catalogue is rewritten and
// "knowledge:changed" is emitted (and an index rebuild asked for) when a handle is given.
Result<store::MediaAssetRecord> import_chat_attachment_image(const state::AppHandle* app, AppState& state,
                                                      const std::filesystem::path& path);

// The path relative to the media root ("/" separated), or absent outside it.
std::optional<std::string> relative_media_path_from_absolute(const std::filesystem::path& media_root,
                                                             const std::filesystem::path& path);

// The title a media source gives: the stem of its last path or URL segment; absent for
// a blank text, a data URL or an empty stem.
std::optional<std::string> title_from_media_source(std::string_view source);

}  // namespace vantor::knowledge
