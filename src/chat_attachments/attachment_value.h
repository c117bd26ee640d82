#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_attachments {

// The attachment value of a file that went through staging or media import, or of an
// audio or video file used where it lies: `source` is the file as the user named it,
// `stored` the file the attachment points to. With a workspace-relative path (or a
// media asset with a relative path) the agent's tools read it from the workspace;
// without one only audio and video are reachable (by absolute path), everything else is
// "unsupported". Writes nothing except a video's poster frame; never fails.
Json chat_attachment_value_for_path(const state::AppHandle& app, AppState& state,
                                    const std::filesystem::path& source, const std::filesystem::path& stored,
                                    std::uint64_t size, std::optional<std::string> workspace_relative_path,
                                    const store::MediaAssetRecord* media_asset);

// The attachment value of an image picked from disk: delivered to the model directly
// ("deliveryMode" "direct-input"), no tool path, inline thumbnail up to 2 MiB.
Json lightweight_image_attachment_value_for_path(const std::filesystem::path& path, std::uint64_t size);

// The file name the attachment shows ("attachment" when the path has no valid UTF-8
// file name) and its extension after the last dot, case kept ("" for ".env").
std::string chat_attachment_display_name(const std::filesystem::path& path);
std::string chat_attachment_extension(const std::filesystem::path& path);

// Whether two paths name the same place component by component (doubled and trailing
// separators ignored; links and ".." not resolved).
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vantor::chat_attachments
