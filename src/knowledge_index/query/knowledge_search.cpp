/*
 * Answers listings and text searches over one knowledge scope. Both begin with resolve_scope and
 * turn any failed step into an error result. A listing asks the document blocks first when the
 * scope has a source ID, and otherwise, or when that source has no blocks, walks the files under
 * the root. A search with a source ID is passed on to execute_source_search, and one without it
 * scans the matching files line by line. execute_grep and execute_grep_answer share the same
 * private search, so they differ only in the form of the answer.
 */
#include "knowledge_index/query/knowledge_search.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/text_helpers.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/query/collected_search.h"
#include "knowledge_index/query/file_walk.h"
#include "knowledge_index/query/glob_entries.h"
#include "knowledge_index/query/scope.h"
#include "knowledge_index/query/source_search.h"
#include "workspace/physical_paths.h"

namespace vantor::knowledge_index::query {

// A given path decides the pattern and request.pattern is then not looked at; with neither, the
// pattern matches the whole scope.
Result<Json> execute_glob(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request) {
  auto scope = resolve_scope(state, session_id, request);
  if (!scope) return fail(scope.error());
  const std::size_t limit = parse_usize(request.limit, 50, 200);
  std::string pattern_text = "**/*";
  if (auto path = search_member_text(request.path)) {
    auto from_path = pattern_for_path(*scope, *path);
    if (!from_path) return fail(from_path.error());
    pattern_text = std::move(*from_path);
  } else if (auto pattern = search_member_text(request.pattern)) {
    pattern_text = normalize_scope_relative_path(scope->kind, *pattern);
  }
  auto pattern = compile_search_pattern(pattern_text);
  if (!pattern) return fail(pattern.error());

  Json result = Json::object();
  write_scope_fields(result, *scope);
  result["pattern"] = pattern_text;
  Json files = Json::array();
  // Advisor scopes carry a source ID too, so of the scopes resolve_scope builds only the
  // workspace's knowledge folder skips this branch.
  if (scope->source_id) {
    auto blocks = knowledge_index::document_blocks::source_has_blocks(state, *scope->source_id);
    if (!blocks) return fail(blocks.error());
    if (*blocks) {
      auto documents =
          knowledge_index::document_blocks::list_documents_for_source(state, *scope->source_id, *pattern, limit);
      if (!documents) return fail(documents.error());
      // Looked up once for the whole loop. Documents are dropped after the list was already
      // limited, so an answer may hold fewer entries than the limit allows.
      const auto hidden = workspace::private_app_folder_inside(state, scope->root);
      for (auto& document : *documents) {
        if (hidden && workspace::in_folder(*hidden, document.absolute_path)) continue;
        files.push_back(indexed_document_glob_entry(std::move(document)));
      }
      result["searchMode"] = "indexed-documents";
      // Counted before the move below, which leaves the array empty. Here the total covers just
      // the entries returned.
      result["totalMatches"] = files.size();
      result["files"] = std::move(files);
      return result;
    }
  }
  auto matched = collect_matching_files(state, scope->root, *pattern);
  if (!matched) return fail(matched.error());
  sort_by_relative_path(*matched);
  // The total is taken before the limit cuts the list: with 300 matching files and a limit of 50,
  // totalMatches is 300 and files holds the first 50 by relative path.
  const std::size_t total = matched->size();
  for (std::size_t i = 0; i < total && i < limit; ++i) files.push_back(matched_file_glob_entry(std::move((*matched)[i])));
  result["searchMode"] = "filesystem-fallback";
  result["totalMatches"] = total;
  result["files"] = std::move(files);
  return result;
}

Result<Json> execute_grep(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request) {
  auto answer = execute_grep_answer(state, session_id, request);
  if (!answer) return fail(answer.error());
  return std::move(*answer).into_value();
}

namespace {

// Declared ahead because execute_grep_answer calls it before its definition; both unnamed blocks
// are one namespace within this source file.
Result<JsonAnswer> grep_answer(AppState& state, std::optional<std::string_view> session_id,
                               const KnowledgeSearchRequest& request);

}  // namespace

Result<JsonAnswer> execute_grep_answer(AppState& state, std::optional<std::string_view> session_id,
                                       const KnowledgeSearchRequest& request) {
  namespace engine_time = knowledge_index::engine_time;
  if (!engine_time::enabled()) return grep_answer(state, session_id, request);
  // Kept for the benches: the search's time and the part of it spent in its engines, one
  // line on standard error per search.
  engine_time::QueryTimes times;
  const auto started = std::chrono::steady_clock::now();
  // The lambda ends the timing scope before the times are read below, while the answer itself
  // outlives it.
  auto answer = [&] {
    engine_time::Scope scope(&times, false);
    return grep_answer(state, session_id, request);
  }();
  const auto total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  // The line is built whole and passed to a single write, whose result is ignored so that a failed
  // write cannot change the search's answer.
  const std::string line = fmt::format(
      "knowledge query times: total_ns={} engine_ns={} side_engine_ns={} side_wait_ns={}\n", total,
      engine_time::engine_ns(times), times.side_engine_ns.load(), times.side_wait_ns.load());
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return answer;
}

namespace {

Result<JsonAnswer> grep_answer(AppState& state, std::optional<std::string_view> session_id,
                               const KnowledgeSearchRequest& request) {
  auto scope = resolve_scope(state, session_id, request);
  // Read before the scope's error is examined, because the choice below depends on both.
  auto query = search_member_text(request.query);
  // A search that names no scope, from a conversation bound to none or from the knowledge
  // screen, is one search over everything the creator collected; without a query it still
  // asks for a scope.
  if (!scope && query && scope.error().is(ErrorKind::not_found)) return execute_collected_search(state, request, *query);
  // Other scope failures, such as an unknown advisor, stop here instead of widening into a search
  // over everything.
  if (!scope) return fail(scope.error());
  if (!query) return fail(R"(Search(path="knowledge://", query="...") requires query)");
  // Past this line the scope has no source ID, which leaves the workspace's knowledge folder.
  if (scope->source_id) return execute_source_search(state, *scope, request, *query);

  auto pattern_text = search_pattern_for_scope(*scope, request);
  if (!pattern_text) return fail(pattern_text.error());
  auto pattern = compile_search_pattern(*pattern_text);
  if (!pattern) return fail(pattern.error());
  const std::size_t limit = parse_usize(request.limit, 20, 100);
  const std::size_t snippet_chars = parse_usize(request.snippet_chars, 220, 800);
  const std::string needle = lower_text(*query);
  auto files = collect_matching_files(state, scope->root, *pattern);
  if (!files) return fail(files.error());
  // The limit can end the scan early, so the file order decides which hits are kept; sorting makes
  // that independent of the directory order.
  sort_by_relative_path(*files);

  Json hits = Json::array();
  const std::string document_prefix = scope->advisor_id.value_or("") + ":";
  // The callback adds a hit before it compares with the limit, so a limit of 0 would still let one
  // through without this test.
  if (limit > 0) {
    scan_text_lines(*files, needle, limit, [&](const MatchedFile& file, const LineMatch& match) {
      hits.push_back(Json{{"blockId", nullptr},
                          {"blockType", nullptr},
                          {"documentId", document_prefix + file.relative_path},
                          {"legalMetadata", nullptr},
                          {"lineNumber", match.line_number},
                          {"name", file.name},
                          {"page", nullptr},
                          {"path", file.relative_path},
                          {"sectionPath", nullptr},
                          {"snippet", truncate_chars(trim_text(match.line), snippet_chars)}});
      // False asks the scan to stop: with a limit of 20, the twentieth hit is stored and then ends
      // it.
      return hits.size() < limit;
    });
  }
  Json result = Json::object();
  write_scope_fields(result, *scope);
  result["pattern"] = *pattern_text;
  result["query"] = *query;
  // Counts the hits kept, not every match in the files, and must come before the move that empties
  // the array.
  result["totalMatches"] = hits.size();
  result["hits"] = std::move(hits);
  return result;
}

}  // namespace

}  // namespace vantor::knowledge_index::query
