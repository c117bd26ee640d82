#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/query/file_walk.h"
#include "knowledge_index/query/request.h"
#include "knowledge_index/query/scope.h"

namespace vantor {
class AppState;
class GlobPattern;
}  // namespace vantor

// The agent's plain-text search over the session's workspace: file paths and names that
// hold the query, then the lines of text files that hold it. Reads files only.
namespace vantor::tools::workspace_search {

// One file chosen by the walk: its absolute path, its path below the root with "/"
// separators, and its name (empty when the name is not valid UTF-8).
using MatchedWorkspaceFile = knowledge_index::query::MatchedFile;

// The count options and text helpers are the knowledge search's own.
using knowledge_index::query::normalize_relative_display;
using knowledge_index::query::parse_usize;
using knowledge_index::query::truncate_chars;

inline constexpr std::size_t kDefaultHitLimit = 20;
inline constexpr std::size_t kMaxHitLimit = 100;
inline constexpr std::size_t kDefaultSnippetChars = 220;
inline constexpr std::size_t kMaxSnippetChars = 800;

// Runs one search for the request's "query" below the session's root folder, narrowed by
// "pattern" (a relative glob) or else "path" (a folder or file inside the root). Answers
// {hits, pattern, query, rootPath, scopeKind, totalMatches}; fails with an error text for
// a missing query, a bad pattern or path, or a folder that cannot be read.
Result<Json> execute_search(AppState& state, std::optional<std::string_view> session_id,
                            const knowledge_index::query::KnowledgeSearchRequest& request);

// Appends every regular file below `folder` whose relative path matches the pattern.
// Links are followed only while their real target stays inside the real root, and a
// folder reached a second time (a link cycle) is walked once. The first folder or entry
// that cannot be read fails the whole walk with its I/O error text.
Result<void> collect_matching_files_recursive(const std::filesystem::path& root, const std::filesystem::path& folder,
                                              const GlobPattern& pattern, std::vector<MatchedWorkspaceFile>& files);

// The syntax fault of a glob pattern, as "Pattern syntax error near position N: <what>",
// N counting characters from 0: three or more stars in a row, "**" that is not a whole
// path component, or a "[" class that is not closed or holds a reversed range.
std::optional<std::string> glob_syntax_error(std::string_view pattern);

// True when the extension (any ASCII letter case) names a text format whose lines are
// searched.
bool is_searchable_text_file(const std::filesystem::path& path);

}  // namespace vantor::tools::workspace_search
