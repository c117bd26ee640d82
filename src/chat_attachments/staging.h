#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_attachments {

// Files of 1 byte up to this size are staged into the workspace.
inline constexpr std::uint64_t kChatAttachmentStagingLimitBytes = 536'870'912;

// Error texts of attachment creation.
inline constexpr const char* kChatAttachmentEmptyError = "文件为空，无法作为聊天附件发送。";
inline constexpr const char* kChatAttachmentStagingFailedError =
    "文件未能进入工作区暂存区，当前无法稳定交给 AI 工具处理。";
// "文件超过 512 MB，当前无法稳定暂存给 AI 工具处理。"
std::string chat_attachment_too_large_error();

// Where a staged attachment lives: its absolute path and its path relative to the
// workspace root ("/" separated).
struct StagedChatAttachment {
  std::filesystem::path absolute_path;
  std::string workspace_relative_path;
};

// The attachment value for a local file, registered as pending. Images are used where
// they lie (and imported into the media library in the background), audio and video
// too; every other file is staged into the workspace. Stale pending attachments are
// pruned first. Fails with "不是可发送的文件: <path>" for anything but a regular file,
// and with the size-dependent texts above when staging gives nothing.
Result<Json> create_chat_attachment_for_path(const state::AppHandle& app, AppState& state,
                                             const std::filesystem::path& path);

// A place in the workspace for the file: the file itself when it already lies under the
// workspace root, else a new copy "<ms>-<sanitised name>" in the staging folder (a
// copy, never a link, so later edits of the copy never reach the user's original).
// Absent for an empty file, a file above 512 MiB, or when the copy fails; a copy that
// fails says why in `failure` when given (the file system's words, a full disk).
std::optional<StagedChatAttachment> stage_chat_attachment_for_workspace(AppState& state,
                                                                        const std::filesystem::path& source,
                                                                        std::uint64_t size,
                                                                        std::string* failure = nullptr);

// The refusal of a file that could not be staged: why, when the file system said.
std::string chat_attachment_staging_failure(std::string_view failure);

// The name trimmed, with each of " * / : < > ? \ | replaced by "_", trimmed again;
// "attachment" when nothing is left.
std::string sanitize_chat_attachment_name(std::string_view name);

// True exactly for the kinds "audio" and "video".
bool attachment_can_use_original_media_path(std::string_view kind);

// Imports the image into the media library on the blocking pool and returns at once; a
// failure only leaves a debug trace line.
void spawn_chat_attachment_image_import(const state::AppHandle& app, const std::filesystem::path& path);

// Creates "<folder>/<unique ms>-<name>" as a new, empty file of mode 0600 that did not
// exist before (O_EXCL; another stamp is taken when the name is taken). `name` must be a
// single sanitised file name.
Result<std::filesystem::path> create_stamped_file_exclusively(const std::filesystem::path& folder,
                                                              std::string_view name, unsigned mode = 0600);

}  // namespace vantor::chat_attachments
