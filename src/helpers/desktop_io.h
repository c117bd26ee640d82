#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor {

// The system's open dialog, titled `prompt`, for files or (with `choose_folder`)
// folders, one or (with `multiple`) several. Answers the chosen paths in order, trimmed,
// blank ones dropped. Closing the dialog without a choice is the error "User canceled."
// of kind `cancelled`; other failures are the dialog program's error text, or "native
// file dialogs need a desktop session" when there is no graphical session to show it
// in. Blocks until the dialog closes.
Result<std::vector<std::string>> pick_files_native(std::string_view prompt, bool choose_folder, bool multiple);

// The system's save dialog with a proposed file name and, when given, the folder it
// starts in (an existing file is only chosen after the user confirmed replacing it).
// Answers the chosen path as given, or nothing when the dialog was closed without a
// choice; fails as pick_files_native does when the dialog cannot be shown.
Result<std::optional<std::string>> pick_save_file_native(std::string_view prompt, std::string_view default_name,
                                                         const std::optional<std::string>& default_folder);

}  // namespace vantor

namespace vantor::helpers {

// Puts the image file on the system clipboard as an image. PNG, JPEG and GIF files (told
// by their content) are offered in their own format. Any other or unreadable file fails
// with "无法将图片复制到剪贴板：暂不支持该图片格式 (<extension>)", the extension as written or
// "unknown"; a clipboard failure is the clipboard's own error text.
Result<void> copy_image_to_clipboard(const std::filesystem::path& path);

// Decodes a Base64 payload, or the Base64 part of a data URL (what follows the first
// comma, when that is not blank), and writes the bytes as the file's whole new content.
// The bytes go to a fresh private sibling that replaces the target by a rename, so a
// link planted at the target is replaced, never followed; the parent folder must exist.
// Fails with "base64 decode failed: " and the decoder's message, or the system's error.
Result<void> write_base64_payload_to_file(std::string_view payload, const std::filesystem::path& path);

}  // namespace vantor::helpers
