/*
 * Answers a text query against one document source, in one of two ways. The pattern, limits, query
 * profile and hybrid choice are settled first, then the block index is asked. When it knows blocks
 * for the source, the hits become prepared JSON texts that the answer and the audit row share;
 * when it knows none, matching text files are scanned line by line and the answer is built as
 * plain JSON values. A failing step ends the search with its error, so a caller gets no partial
 * answer.
 */
#include "knowledge_index/query/source_search.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/object_text.h"
#include "base/text_helpers.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/query/file_walk.h"
#include "workspace/physical_paths.h"

namespace vantor::knowledge_index::query {

// Keys go out in alphabetical order, with the optional "indexStaleness" in its sorted place
// between "granularity" and "languageAwareRanking". The object must be complete when this returns,
// since build_query_plan_value parses the text straight afterwards.
void append_query_plan(std::string& out, const knowledge_index::query_profile::QueryProfile& profile, bool hybrid,
                       std::string_view search_mode, std::optional<std::string_view> index_staleness) {
  using knowledge_index::query_profile::as_str;
  ObjectText plan(out);
  plan.text("citationRequirement", as_str(profile.citation_requirement))
      .texts("documentTypeHints", profile.document_type_hints)
      .text("granularity", as_str(profile.granularity));
  if (index_staleness) plan.text("indexStaleness", *index_staleness);
  plan.boolean("languageAwareRanking", true)
      .text("lexicalEngine", kLexicalEngine)
      .text("lexicalFallback", kLexicalFallback)
      .text("queryLanguage", as_str(profile.language))
      .texts("rerankers", profile.rerankers)
      .text("retrievalMode", hybrid ? "hybrid" : "lexical")
      .text("searchMode", search_mode);
}

Json build_query_plan_value(const knowledge_index::query_profile::QueryProfile& profile, bool hybrid,
                            std::string_view search_mode) {
  // Parsing the written text keeps one list of plan keys for both forms, so a key added to the
  // writer shows up here too.
  std::string text;
  append_query_plan(text, profile, hybrid, search_mode, std::nullopt);
  return Json::parse(text);
}

// The request outranks the profile, but through two known words: with a hybrid recommendation,
// "Lexical" is lowered and gives false, while an unknown word such as "auto" matches neither test
// and leaves the recommendation standing.
bool searches_hybrid(const knowledge_index::query_profile::QueryProfile& profile,
                     const KnowledgeSearchRequest& request) {
  bool hybrid = profile.recommended_retrieval_mode == knowledge_index::query_profile::RetrievalMode::hybrid;
  if (auto mode = search_member_text(request.retrieval_mode)) {
    const std::string lowered = ascii_lower(*mode);
    if (lowered == "hybrid") hybrid = true;
    if (lowered == "lexical") hybrid = false;
  }
  return hybrid;
}

Result<JsonAnswer> execute_source_search(AppState& state, const KnowledgeScope& scope,
                                         const KnowledgeSearchRequest& request, const std::string& query) {
  namespace qp = knowledge_index::query_profile;
  // The id is optional in a scope, and the reference taken next would be undefined behaviour on an
  // empty one.
  if (!scope.source_id) return fail("document source id is missing");
  const std::string& source_id = *scope.source_id;
  auto pattern_text = search_pattern_for_scope(scope, request);
  if (!pattern_text) return fail(pattern_text.error());
  auto pattern = compile_search_pattern(*pattern_text);
  if (!pattern) return fail(pattern.error());
  const std::size_t limit = parse_usize(request.limit, 20, 100);
  const std::size_t snippet_chars = parse_usize(request.snippet_chars, 220, 800);
  const qp::QueryProfile profile = qp::build_query_profile(query);
  const bool hybrid = searches_hybrid(profile, request);
  // The block hits; none when the source has no blocks, whose text files are scanned instead.
  auto found = knowledge_index::document_blocks::search_source_blocks(state, source_id, query, *pattern, limit,
                                                                      snippet_chars, hybrid);
  // An error ends the search here, but an empty optional inside a successful result does not: it
  // means the source has no blocks and leads to the file scan further down.
  if (!found) return fail(found.error());
  // Looked up once a search, and the hits checked only when the source holds the folder.
  if (const auto hidden = workspace::private_app_folder_inside(state, scope.root); *found && hidden) {
    // This runs after the limit was applied, and removed hits are not replaced: 20 hits with 3 in
    // the folder leave 17. Even when none remain, the optional stays set, so the answer is an
    // indexed one with zero matches and no file scan follows.
    std::erase_if((*found)->hits, [&](const knowledge_index::document_blocks::DocumentBlockHit& hit) {
      return workspace::in_folder(*hidden, hit.absolute_path);
    });
  }

  Json result = Json::object();
  write_scope_identity(result, scope);
  result["language"] = optional_text(scope.language);
  result["sourceId"] = source_id;
  result["sourceName"] = optional_text(scope.source_name);
  result["rootPath"] = scoped_root_path(scope.root);
  result["pattern"] = *pattern_text;
  result["query"] = query;

  if (*found) {
    // Counted after the folder's hits are gone and before the list is moved away in the next
    // statement.
    const std::size_t hit_count = (*found)->hits.size();
    auto written =
        write_hits_and_evidence_pack(state, std::move((*found)->hits), query, hybrid, profile, (*found)->stored_anchors);
    if (!written) return fail(written.error());
    const std::string mode = hybrid ? "indexed-blocks-hybrid" : "indexed-blocks-lexical";
    // The profile, plan and pack go out in the answer and into the audit row as the same
    // texts, written once.
    std::string plan_text;
    append_query_plan(plan_text, profile, hybrid, mode, index_staleness_label(state));
    // Shared pointers let the audit call and the answer refer to one string instead of copying it.
    auto plan = std::make_shared<const std::string>(std::move(plan_text));
    auto profile_text = std::make_shared<const std::string>(std::move(written->query_profile));
    auto pack = std::make_shared<const std::string>(std::move(written->evidence_pack));
    // The audit row is written before the answer is assembled, and a failure to write it fails the
    // search, so an indexed answer always carries an "auditRunId". The plan, profile and pack
    // pointers are passed as copies because they are still needed below; the audit hits are given
    // up here.
    auto run_id = knowledge_index::retrieval_audit::record_written_search_run(
        state, source_id, scope.source_name, query, mode, profile_text, plan, std::move(written->audit_hits), pack);
    if (!run_id) return fail(run_id.error());
    result["auditRunId"] = *run_id;
    result["searchMode"] = mode;
    result["totalMatches"] = hit_count;
    std::vector<JsonAnswer::TextMember> text;
    // These members are already JSON text and travel beside the value object, so they are not
    // parsed again. The pointers can be moved now that the audit call has returned.
    text.push_back({"evidencePack", {std::move(pack)}});
    text.push_back({"hits", {std::make_shared<const std::string>(std::move(written->hits))}});
    text.push_back({"queryPlan", {std::move(plan)}});
    text.push_back({"queryProfile", {std::move(profile_text)}});
    return JsonAnswer(std::move(result), {}, std::move(text));
  }

  // From here on the source has no blocks. This path records no audit run, so its answer has
  // neither "auditRunId" nor "evidencePack".
  auto files = collect_matching_files(state, scope.root, *pattern);
  if (!files) return fail(files.error());
  // Sorting comes before the scan because the limit cuts it short: the hits kept are then the
  // first in path order, not in the order the folder walk found them.
  sort_by_relative_path(*files);
  Json hits = Json::array();
  // The callback compares with the limit after adding a hit, so a limit of 0 would otherwise let
  // one through.
  if (limit > 0) {
    scan_text_lines(*files, lower_text(query), limit, [&](const MatchedFile& file, const LineMatch& match) {
      const auto line = static_cast<std::int64_t>(match.line_number);
      // A file's document id is the source id, a colon and the relative path, as in
      // "s1:docs/a.txt". A hit is a single line, so start and end are equal, and the block keys
      // are written as null instead of being left out. The line is trimmed before it is cut, so
      // indentation does not use up the snippet's length.
      hits.push_back(Json{{"documentId", source_id + ":" + file.relative_path},
                          {"sourceId", source_id},
                          {"sourceName", optional_text(scope.source_name)},
                          {"path", file.relative_path},
                          {"absolutePath", utf8_lossy(file.absolute_path)},
                          {"lineStart", line},
                          {"lineEnd", line},
                          {"lineNumber", line},
                          {"snippet", truncate_chars(trim_text(match.line), snippet_chars)},
                          {"blockId", nullptr},
                          {"blockType", nullptr},
                          {"sectionPath", nullptr},
                          {"page", nullptr},
                          {"blockIndex", nullptr},
                          {"contentOrigin", nullptr},
                          {"ocrConfidence", nullptr},
                          {"legalMetadata", nullptr}});
      // With a limit of 2, the first hit returns true and the second false, which tells the scan
      // that the list is full.
      return hits.size() < limit;
    });
  }
  result["queryProfile"] = qp::query_profile_to_json(profile);
  // "retrievalMode" in this plan still gives the mode chosen for the query; "searchMode" tells
  // that files were scanned.
  result["queryPlan"] = build_query_plan_value(profile, hybrid, "filesystem-fallback");
  result["searchMode"] = "filesystem-fallback";
  // The size has to be read before the list is moved into the result on the next line.
  result["totalMatches"] = hits.size();
  result["hits"] = std::move(hits);
  return result;
}

}  // namespace vantor::knowledge_index::query
