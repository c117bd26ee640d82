#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The per-workspace cache of video analyses: one pretty-printed JSON file per key in
// ".vantor/video-analysis-cache" of the workspace folder, so that the same question
// about the same video costs no second model call.
namespace vantor::tools::app_cli {

// The 16-hex-digit key of one analysis: the SHA-256 prefix of the file hash, the size in
// decimal, and the trimmed mode, model and instruction, joined by line feeds. The path
// of the video is not part of it: a copy under another name hits the same entry.
std::string video_analysis_cache_key(std::string_view file_hash, std::uint64_t size, std::string_view mode,
                                     std::string_view model_name, std::string_view instruction);

// The cache file's value; nothing when it cannot be read or holds no valid JSON.
std::optional<Json> read_video_analysis_cache(const std::filesystem::path& path);

// Writes the value (indented) as the file's whole new content, creating the folders
// above it. The bytes go to a temporary sibling first and are renamed over the file, so
// a reader never sees half a record. Failures are dropped: the cache only saves calls.
void write_video_analysis_cache(const std::filesystem::path& path, const Json& value);

}  // namespace vantor::tools::app_cli
