#pragma once

// What the advisor persona and video operations read of an advisor's workspace: its
// knowledge evidence, its existing persona as prompt text, the corpus rendering of
// evidence, the YouTube channel object and the subtitle download (no longer built in).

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

namespace vantor {

// One evidence item: the file's path (relative to the folder searched) and an excerpt.
using EvidenceItem = std::pair<std::string, std::string>;

// The text every subtitle download answers: the downloader is no longer shipped.
inline constexpr std::string_view kYtdlpRemoved = "内置 yt-dlp 服务已移除。";

// Always fails with kYtdlpRemoved and writes nothing.
Result<std::filesystem::path> download_ytdlp_subtitle(std::string_view video_url,
                                                      const std::filesystem::path& target_folder,
                                                      std::string_view file_stem);

// The existing channel object (an empty object when it is none) with "url" and
// "channelId" set, the background defaults added where missing and "lastRefreshed" now.
Json build_advisor_youtube_channel(const std::optional<Json>& existing, std::string_view channel_url,
                                   std::string_view channel_id);

// The first 12 non-blank ".md", ".txt" and ".json" files of the advisor's knowledge
// folder (three levels deep, ordered by path), each as (relative path, excerpt of at most
// 3,200 characters). Fails with the knowledge folder's error.
Result<std::vector<EvidenceItem>> collect_advisor_knowledge_evidence(const WorkspaceHost& host,
                                                                     std::string_view advisor_id);

// "Advisor ID: …\nName: …\nPersonality: …\nExisting System Prompt:\n…" of the first
// advisor with the id (prompt cut to 6,000 characters), or "(无已有智囊团成员档案)".
std::string load_advisor_existing_context(const AppStore& store, std::string_view advisor_id);

// The items as "<title> <n>\nFile: <path>\nExcerpt:\n<excerpt>" joined by a blank line;
// the fallback for no items.
std::string render_named_corpus(std::string_view title, const std::vector<EvidenceItem>& items,
                                std::string_view fallback);

}  // namespace vantor
