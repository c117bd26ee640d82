#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/query/scope.h"

namespace vantor {
class AppState;
class GlobPattern;
}  // namespace vantor

namespace vantor::knowledge_index::query {

// One file found by the knowledge file walk.
struct MatchedFile {
  std::string absolute_path;  // the bytes of the path, for opening the file
  std::string relative_path;  // below the walk's root, slashes only; invalid UTF-8 as U+FFFD
  std::string name;           // empty when there is none or it is not valid UTF-8
  std::optional<std::string> extension;
  std::uint64_t size_bytes = 0;
  std::int64_t updated_at_ms = 0;  // 0 when unknown or before the epoch
};

struct KnowledgeSearchRequest;

// The glob pattern text of a search: "pattern", else "path" (as the list reads it), else
// "**/*".
Result<std::string> search_pattern_for_scope(const KnowledgeScope& scope, const KnowledgeSearchRequest& request);

// The pattern text a "path" stands for: the file itself, or everything below the folder.
// Fails for a path that leaves the scope or does not exist.
Result<std::string> pattern_for_path(const KnowledgeScope& scope, std::string_view path);

// Compiles the pattern ("**/*" when blank); fails with "invalid glob pattern: " + reason.
Result<GlobPattern> compile_search_pattern(std::string_view pattern);

// Every matching file below the root, in walk order. Links are followed only while their
// target stays inside the root, and a folder reached twice (a link cycle) is walked once.
// This program's own store folder is left out when the root holds it.
Result<std::vector<MatchedFile>> collect_matching_files(const AppState& state, const std::filesystem::path& root,
                                                        const GlobPattern& pattern);

// The real folders already walked, by device and inode.
using VisitedFolders = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// One level of the walk: reads `folder` and appends its matches to `files`.
Result<void> collect_matching_files_recursive(const std::filesystem::path& root, const std::filesystem::path& folder,
                                              const GlobPattern& pattern, std::vector<MatchedFile>& files,
                                              VisitedFolders& visited);

// Sorts by relative path in byte order.
void sort_by_relative_path(std::vector<MatchedFile>& files);

// True when the extension (any letter case) names one of the text formats searched.
bool is_text_file(const std::filesystem::path& path);

// A member as trimmed non-blank text, else nothing.
std::optional<std::string> search_member_text(const Json& member);

// A count member: a non-negative JSON integer or an unsigned decimal text, capped at
// `maximum`; anything else (a missing member too) gives `fallback` unchanged.
std::size_t parse_usize(const Json& member, std::size_t fallback, std::size_t maximum);

// The first n characters of the text, no marker added.
std::string truncate_chars(std::string_view text, std::size_t n);

// "rebuilding", the migration status, "current", or "unknown" when the index state
// cannot be read.
std::string index_staleness_label(AppState& state);

// The lines of a text: split at "\n" with one "\r" before it removed; a final line
// terminator starts no empty line.
std::vector<std::string_view> split_text_lines(std::string_view text);

// The whole file when it reads as UTF-8 text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// One matching line of a text: its number from 1 and its text without the line end.
struct LineMatch {
  std::size_t line_number = 0;
  std::string_view line;
};

// The first `max` lines of the text (lines as `split_text_lines` makes them) whose full
// Unicode lower-case form contains `needle`, itself lower-cased already. A needle with a
// line break matches nothing.
std::vector<LineMatch> matching_lines(std::string_view text, std::string_view needle, std::size_t max);

// Full Unicode lower case.
std::string lower_text(std::string_view text);

// Hands each matching line of the text files among `files`, in order, to
// `on_hit(file, match)` until it returns false; non-text, unreadable and non-UTF-8 files
// give nothing. `max` bounds the lines taken from one file.
template <class OnHit>
void scan_text_lines(const std::vector<MatchedFile>& files, std::string_view needle, std::size_t max,
                     OnHit&& on_hit) {
  for (const auto& file : files) {
    if (!is_text_file(file.absolute_path)) continue;
    auto text = read_utf8_file(file.absolute_path);
    if (!text) continue;
    for (const auto& match : matching_lines(*text, needle, max)) {
      if (!on_hit(file, match)) return;
    }
  }
}

}  // namespace vantor::knowledge_index::query
