#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/workspace_host.h"
#include "store/app_store.h"

namespace vantor {

// One advisor per sub-folder of the advisors folder with a readable "config.json",
// read under camelCase or snake_case keys (the folder name standing in for a missing
// id), newest updatedAt text first (stable); configs the record reader refuses are
// skipped and nothing fails. The fuller loader also lists the advisor's knowledge
// files and fills the member-skill fields.
std::vector<AdvisorRecord> load_advisors_from_fs(const std::filesystem::path& advisors_folder);

// The advisor's knowledge folder: "knowledge" inside the folder named by the slug of the
// id in the workspace's advisors folder. Both folders are created when missing, also
// for callers that only read. Fails with the advisors folder's error or the file
// system's text of a failed creation.
Result<std::filesystem::path> advisor_knowledge_dir(const WorkspaceHost& host, std::string_view advisor_id);

// A knowledge excerpt: the text without NUL characters, CR LF as LF, trimmed, and cut
// to `max_chars` characters with truncate_chars (a longer text ends in "…").
std::string build_excerpt_around(std::string_view text, std::size_t max_chars);

}  // namespace vantor
