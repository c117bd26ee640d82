#include "tools/workspace_search/workspace_search.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "tools/workspace_tool_paths.h"
#include "workspace/physical_paths.h"

namespace vantor::tools::workspace_search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingQuery = R"(Search(path="workspace://", query="...") requires query)";

// The text of `path` below `root` with "/" separators, or nothing when `path` does not
// lie under it. The root itself gives the empty text.
std::optional<std::string> path_below_root(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::string remainder;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!remainder.empty()) remainder.push_back('/');
    remainder += normalize_relative_display(utf8_lossy(p->string()));
  }
  return remainder;
}

Result<std::string> pattern_from_payload_pattern(std::string_view text) {
  std::string pattern = normalize_relative_display(text);
  if (pattern.starts_with('/')) return fail("absolute patterns are not allowed");
  for (std::size_t start = 0; start <= pattern.size();) {
    const std::size_t end = std::min(pattern.find('/', start), pattern.size());
    if (std::string_view(pattern).substr(start, end - start) == "..") {
      return fail("parent directory traversal is not allowed");
    }
    start = end + 1;
  }
  return pattern;
}

Result<std::string> pattern_from_payload_path(AppState& state, std::optional<std::string_view> session_id,
                                              const fs::path& root, std::string_view path) {
  auto resolved = tools::resolve_workspace_tool_path_for_session(state, session_id, path);
  if (!resolved) return fail(std::move(resolved.error()));
  auto remainder = path_below_root(root, *resolved);
  if (!remainder) return fail("path is outside currentSpaceRoot: " + resolved->string());
  if (remainder->empty()) return std::string("**/*");
  std::error_code error;
  if (!fs::is_directory(*resolved, error)) return std::move(*remainder);
  while (remainder->ends_with('/')) remainder->pop_back();
  return *remainder + "/**/*";
}

Result<std::string> effective_pattern(AppState& state, std::optional<std::string_view> session_id, const fs::path& root,
                                      const knowledge_index::query::KnowledgeSearchRequest& request) {
  if (auto pattern = knowledge_index::query::search_member_text(request.pattern)) {
    return pattern_from_payload_pattern(*pattern);
  }
  if (auto path = knowledge_index::query::search_member_text(request.path)) {
    return pattern_from_payload_path(state, session_id, root, *path);
  }
  return std::string("**/*");
}

Json path_hit(const MatchedWorkspaceFile& file, std::size_t snippet_chars) {
  return Json{{"lineNumber", nullptr},
              {"matchType", "path"},
              {"name", file.name},
              {"path", file.relative_path},
              {"snippet", truncate_chars(file.relative_path, snippet_chars)}};
}

Json content_hit(const MatchedWorkspaceFile& file, std::size_t line_number, std::string_view line,
                 std::size_t snippet_chars) {
  return Json{{"lineNumber", line_number},
              {"matchType", "content"},
              {"name", file.name},
              {"path", file.relative_path},
              {"snippet", truncate_chars(trim_text(line), snippet_chars)}};
}

// The content hits of one text file, at most `room` of them. The file is read a line
// at a time, so a large file never sits in memory whole; it is still read to its end,
// because a file that is not UTF-8 throughout gives no content hits at all. Nothing
// when the file cannot be read or is not valid UTF-8.
std::optional<std::vector<Json>> content_hits(const MatchedWorkspaceFile& file, std::string_view needle,
                                              std::size_t room, std::size_t snippet_chars) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.absolute_path.c_str(), "rb"), &std::fclose);
  if (!stream) return std::nullopt;
  std::vector<Json> hits;
  std::size_t line_number = 0;
  std::string line;
  // False when the file turns out not to be UTF-8.
  auto take_line = [&](std::string_view text) {
    ++line_number;
    if (!is_valid_utf8(text)) return false;
    if (hits.size() < room && knowledge_index::query::lower_text(text).find(needle) != std::string::npos) {
      hits.push_back(content_hit(file, line_number, text, snippet_chars));
    }
    return true;
  };
  std::array<char, 65536> buffer;
  for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), stream.get())) > 0;) {
    std::string_view chunk(buffer.data(), read);
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, end));
      chunk.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.pop_back();
      if (!take_line(line)) return std::nullopt;
      line.clear();
    }
  }
  if (std::ferror(stream.get())) return std::nullopt;
  // A last line without a line feed still counts; a final line feed opens none.
  if (!line.empty() && !take_line(line)) return std::nullopt;
  return hits;
}

}  // namespace

bool is_searchable_text_file(const fs::path& path) {
  static constexpr std::array<std::string_view, 27> kTextExtensions = {
      "c",   "h",   "md",  "js",  "ts",  "rs",  "py",  "txt",  "yml",  "csv",  "tsv",  "srt",  "vtt",     "htm",
      "xml", "jsx", "tsx", "css", "cpp", "hpp", "json", "yaml", "html", "toml", "scss", "java", "markdown"};
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), lowered) != kTextExtensions.end();
}

Result<void> collect_matching_files_recursive(const fs::path& root, const fs::path& folder,
                                              const GlobPattern& pattern, std::vector<MatchedWorkspaceFile>& files) {
  knowledge_index::query::VisitedFolders visited;
  return knowledge_index::query::collect_matching_files_recursive(root, folder, pattern, files, visited);
}

Result<Json> execute_search(AppState& state, std::optional<std::string_view> session_id,
                            const knowledge_index::query::KnowledgeSearchRequest& request) {
  const auto query = knowledge_index::query::search_member_text(request.query);
  if (!query) return fail(std::string(kMissingQuery));

  auto root = tools::resolve_workspace_tool_path_for_session(state, session_id, ".");
  if (!root) return fail(std::move(root.error()));

  auto pattern_text = effective_pattern(state, session_id, *root, request);
  if (!pattern_text) return fail(std::move(pattern_text.error()));
  if (auto fault = glob_syntax_error(*pattern_text)) return fail("invalid glob pattern: " + *fault);
  auto pattern = GlobPattern::compile(*pattern_text);
  if (!pattern) return fail("invalid glob pattern: " + pattern.error().message());

  const std::size_t limit = parse_usize(request.limit, kDefaultHitLimit, kMaxHitLimit);
  const std::size_t snippet_chars = parse_usize(request.snippet_chars, kDefaultSnippetChars, kMaxSnippetChars);
  const std::string needle = knowledge_index::query::lower_text(*query);

  std::vector<MatchedWorkspaceFile> files;
  auto walked = collect_matching_files_recursive(*root, *root, *pattern, files);
  if (!walked) return fail(std::move(walked.error()));
  // A workspace that holds the program's own store folder never shows it.
  if (const auto hidden = workspace::private_app_folder_inside(state, *root)) {
    std::erase_if(files,
                  [&](const MatchedWorkspaceFile& file) { return workspace::in_folder(*hidden, file.absolute_path); });
  }
  knowledge_index::query::sort_by_relative_path(files);

  Json hits = Json::array();
  for (const auto& file : files) {
    if (hits.size() >= limit) break;
    if (knowledge_index::query::lower_text(file.relative_path).find(needle) != std::string::npos ||
        knowledge_index::query::lower_text(file.name).find(needle) != std::string::npos) {
      hits.push_back(path_hit(file, snippet_chars));
      if (hits.size() >= limit) break;
    }
    if (!is_searchable_text_file(file.absolute_path)) continue;
    if (auto found = content_hits(file, needle, limit - hits.size(), snippet_chars)) {
      for (auto& hit : *found) hits.push_back(std::move(hit));
    }
  }

  const std::size_t total = hits.size();
  return Json{{"hits", std::move(hits)},
              {"pattern", *pattern_text},
              {"query", *query},
              {"rootPath", root->string()},
              {"scopeKind", "workspace"},
              {"totalMatches", total}};
}

}  // namespace vantor::tools::workspace_search
