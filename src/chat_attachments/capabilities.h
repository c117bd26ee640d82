#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::chat_attachments {

// The eight handling flags of an attached file ("audioTranscribe", "directInput",
// "documentTextExtract", "imageVision", "textExtract", "videoAnalyze", "videoEdit",
// "workspaceRead"), all present. `kind` is compared byte for byte with the kinds of
// guess_mime_and_kind; `workspace_readable` says the agent's tools can open the file.
Json attachment_capabilities(std::string_view kind, bool workspace_readable, bool direct_upload_eligible);

// Largest image file that is inlined as a data URL.
inline constexpr std::uint64_t kInlineImageThumbnailLimitBytes = 2'097'152;

// "data:<mime>;base64,<all bytes of the file>" for an "image/" MIME type (lower case)
// and a measured size of 1 byte to 2 MiB; absent otherwise, and when the file cannot
// be read. The file is opened only when the type and size pass.
std::optional<std::string> inline_image_thumbnail_data_url(const std::filesystem::path& path,
                                                           std::string_view mime_type, std::uint64_t size);

}  // namespace vantor::chat_attachments
