#pragma once

// The advisor video operations' subtitle download (no longer built in); the persona
// readers (knowledge evidence, existing persona, corpus, YouTube channel) are the
// advisor loaders'.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/workspace_host.h"
#include "store/app_store.h"
#include "workspace/loaders/advisor_loaders.h"

namespace vantor::workspace::loaders {

// One evidence item: the file's path (relative to the folder searched) and an excerpt.
using EvidenceItem = std::pair<std::string, std::string>;

// The text every subtitle download answers: the downloader is no longer shipped.
inline constexpr std::string_view kYtdlpRemoved = "内置 yt-dlp 服务已移除。";

// Always fails with kYtdlpRemoved and writes nothing.
Result<std::filesystem::path> download_ytdlp_subtitle(std::string_view video_url,
                                                      const std::filesystem::path& target_folder,
                                                      std::string_view file_stem);

}  // namespace vantor::workspace::loaders
