#pragma once

#include <string_view>
#include <vector>

namespace vantor::commands::library::channel_testing {

// The library's channel names, as the front end, the local listener and the app command
// line use them.
inline const std::vector<std::string_view> kLibraryChannelNames = {
    "knowledge:list", "knowledge:list-page", "knowledge:list-youtube", "knowledge:docs:list",
    "knowledge:get-item-detail", "knowledge:rebuild-catalog", "knowledge:get-index-status",
    "knowledge:ingest-entry", "knowledge:batch-ingest", "knowledge:ingest-zhihu-answer",
    "knowledge:ingest-zhihu-article", "knowledge:ingest-media-assets", "knowledge:ingest-document-source",
    "knowledge:docs:add-files", "knowledge:docs:add-folder", "knowledge:docs:add-obsidian-vault",
    "knowledge:docs:delete-source", "knowledge:glob", "knowledge:grep", "knowledge:read", "knowledge:health",
    "knowledge:delete", "knowledge:delete-youtube", "knowledge:delete-batch", "knowledge:transcribe",
    "knowledge:read-youtube-subtitle", "knowledge:retry-youtube-subtitle",
    "knowledge:youtube-regenerate-summaries", "knowledge:open-index-root", "media:list", "media:open",
    "media:update", "media:delete", "media:open-root", "media:import-files", "media:bind", "media:previews", "cover:list",
    "cover:open", "cover:open-root", "cover:generate", "cover:templates:list", "cover:templates:save",
    "cover:templates:delete", "cover:templates:import-legacy", "cover:save-template-image",
    "animation-elements:list", "animation-elements:save", "animation-elements:delete",
    "animation-elements:open-root"};

}  // namespace vantor::commands::library::channel_testing
