#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/workspace_host.h"
#include "store/app_store.h"

namespace vantor::workspace::loaders {

// One advisor per sub-folder of the advisors folder with a readable, parsable
// "config.json" (any JSON kind; a non-object gives the defaults), its id the folder's
// name, camelCase keys before snake_case ones, its knowledge files the first 20 entries
// of its "knowledge" folder, newest updatedAt text first (stable). Never fails.
std::vector<store::AdvisorRecord> load_advisors_from_fs(const std::filesystem::path& advisors_folder);

// The advisor's knowledge folder: "knowledge" inside the folder named by the slug of the
// id in the workspace's advisors folder. Both folders are created when missing, also
// for callers that only read. Fails with the advisors folder's error or the file
// system's text of a failed creation.
Result<std::filesystem::path> advisor_knowledge_dir(const WorkspaceHost& host, std::string_view advisor_id);

// The channel key (slug of the reference's last segment) and display name (that segment
// without leading "@", hyphens and underscores as spaces; "YouTube Channel" when blank)
// of a channel URL, handle or id.
std::pair<std::string, std::string> parse_youtube_channel(std::string_view reference);

// The advisor's YouTube channel settings: the existing object (anything else starts
// empty) with url and channelId written, the background defaults added where missing
// and lastRefreshed set to now.
Json build_advisor_youtube_channel(const Json* existing, std::string_view url, std::string_view channel_id);

// The persona context of the stored advisor with this id for persona generation, or
// "(无已有智囊团成员档案)". Runs under the store lock (called inside a store read).
std::string load_advisor_existing_context(const store::AppStore& store, std::string_view advisor_id);

// Up to 12 text files of the advisor's knowledge folder (three levels, path order),
// each non-blank one as (path relative to the folder, excerpt of 3,200 characters).
Result<std::vector<std::pair<std::string, std::string>>> collect_advisor_knowledge_evidence(
    const WorkspaceHost& host, std::string_view advisor_id);

// "<label> <n>\nFile: <file>\nExcerpt:\n<excerpt>" per entry, separated by a blank line;
// the fallback for no entries.
std::string render_named_corpus(std::string_view label,
                                const std::vector<std::pair<std::string, std::string>>& entries,
                                std::string_view fallback);

// A knowledge excerpt: the text without NUL characters, CR LF as LF, trimmed, and cut
// to `max_chars` characters with truncate_chars (a longer text ends in "…").
std::string build_excerpt_around(std::string_view text, std::size_t max_chars);

}  // namespace vantor::workspace::loaders
