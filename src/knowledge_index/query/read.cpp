/*
 * Reads one piece of a knowledge scope as a JSON object: a citation anchor, a document block or a
 * window of lines from a text file. execute_read resolves the scope and picks the reader, trying
 * the anchor ID, then the block ID, then the path. Anchors and blocks are looked up by ID and
 * afterwards checked against the scope, whereas a file path is resolved beneath the scope's root
 * and checked there. The readers share no state beyond the application state and scope passed to
 * them.
 */
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/query/block_values.h"
#include "knowledge_index/query/file_walk.h"
#include "knowledge_index/query/knowledge_search.h"
#include "knowledge_index/query/scope.h"
#include "knowledge_index/query/visual.h"

namespace vantor::knowledge_index::query {
namespace {

namespace fs = std::filesystem;
using knowledge_index::DocumentBlockRecord;

// The scope keys of anchor and block reads; the source and root keys come from the
// record read.
void write_record_scope_fields(Json& result, const KnowledgeScope& scope) {
  // The scope's language goes under its own key, because "language" in these answers belongs to
  // the record and may differ from the scope's.
  write_scope_identity(result, scope);
  result["scopeLanguage"] = optional_text(scope.language);
}

// The fields are passed by position, so their order has to follow the parameter type's. An empty
// result becomes a null visualSource in the answer.
std::optional<Json> visual_source(const DocumentBlockRecord& block) {
  return visual_source_for_block({block.content_origin, block.block_type, block.page, block.source_id,
                                  block.document_id, block.relative_path, block.absolute_path, block.visual_unit_id,
                                  block.source_document_id, block.evidence_refs_json});
}

Result<Json> read_anchor_value(AppState& state, const KnowledgeScope& scope, const std::string& anchor_id,
                               std::size_t max_chars) {
  auto found = knowledge_index::citation_anchors::read_anchor(state, anchor_id);
  if (!found) return fail(found.error());
  // An anchor of another source, or of the program's own folder inside this one, reads
  // as missing, so an id learnt elsewhere neither reaches past the scope nor tells
  // whether it exists.
  if (!*found || (*found)->source_id != scope.source_id ||
      in_app_folder_of(state, scope.root, (*found)->absolute_path)) {
    return fail("knowledge anchor does not exist: " + anchor_id);
  }
  const auto& anchor = **found;
  // The anchor holds its own quote and position, so it can still be answered when its block is
  // gone. In that case contentOrigin, ocrConfidence and visualSource are null and visualEvidence
  // is an empty array.
  auto block = knowledge_index::document_blocks::read_block(state, anchor.block_id);
  if (!block) return fail(block.error());
  Json evidence = Json::array();
  std::optional<Json> source;
  if (*block) {
    auto records = visual_evidence_for_block(state, (*block)->visual_unit_id, (*block)->evidence_refs_json);
    if (!records) return fail(records.error());
    evidence = Json(std::move(*records));
    source = visual_source(**block);
  }
  Json result = Json::object();
  write_record_scope_fields(result, scope);
  result["sourceId"] = anchor.source_id;
  result["sourceName"] = anchor.source_name;
  result["documentId"] = anchor.document_id;
  result["blockId"] = anchor.block_id;
  result["anchorId"] = anchor.anchor_id;
  result["rootPath"] = anchor.root_path;
  result["path"] = anchor.relative_path;
  result["absolutePath"] = anchor.absolute_path;
  result["title"] = optional_value(anchor.title);
  result["language"] = optional_value(anchor.language);
  result["page"] = optional_value(anchor.page);
  result["blockType"] = anchor.block_type;
  result["sectionPath"] = anchor.section_path;
  result["charStart"] = anchor.char_start;
  result["charEnd"] = anchor.char_end;
  result["lineStart"] = anchor.line_start;
  result["lineEnd"] = anchor.line_end;
  result["contentOrigin"] = *block ? Json((*block)->content_origin) : Json(nullptr);
  result["ocrConfidence"] = *block ? ocr_confidence_of(**block) : Json(nullptr);
  result["visualSource"] = source ? std::move(*source) : Json(nullptr);
  result["visualEvidence"] = std::move(evidence);
  // Only the quote is shortened; charStart, charEnd and the line numbers still describe the whole
  // anchor.
  result["content"] = truncate_chars(anchor.quote_text, max_chars);
  return result;
}

Result<Json> read_block_value(AppState& state, const KnowledgeScope& scope, const std::string& block_id,
                              std::size_t max_chars) {
  auto found = knowledge_index::document_blocks::read_block(state, block_id);
  if (!found) return fail(found.error());
  // The record is tested for presence before its fields are read. A missing block, one of another
  // source and one in the program's own folder all give the same message, as with anchors.
  if (!*found || (*found)->source_id != scope.source_id ||
      in_app_folder_of(state, scope.root, (*found)->absolute_path)) {
    return fail("knowledge block does not exist: " + block_id);
  }
  // Refers into found, which therefore has to stay alive and unmoved until the answer is built.
  const DocumentBlockRecord& block = **found;
  auto anchors = knowledge_index::citation_anchors::anchors_for_block(state, block.block_id);
  if (!anchors) return fail(anchors.error());
  auto evidence = visual_evidence_for_block(state, block.visual_unit_id, block.evidence_refs_json);
  if (!evidence) return fail(evidence.error());
  Json anchor_ids = Json::array();
  Json anchor_values = Json::array();
  // Both arrays are filled in one pass, so anchorIds[i] is the ID of anchors[i].
  for (const auto& anchor : *anchors) {
    anchor_ids.push_back(anchor.anchor_id);
    anchor_values.push_back(anchor.to_json());
  }
  auto source = visual_source(block);
  Json result = Json::object();
  write_record_scope_fields(result, scope);
  result["sourceId"] = block.source_id;
  result["sourceName"] = block.source_name;
  result["documentId"] = block.document_id;
  result["blockId"] = block.block_id;
  result["anchorIds"] = std::move(anchor_ids);
  result["anchors"] = std::move(anchor_values);
  result["rootPath"] = block.root_path;
  result["path"] = block.relative_path;
  result["absolutePath"] = block.absolute_path;
  result["title"] = optional_value(block.title);
  result["language"] = optional_value(block.language);
  result["contentOrigin"] = block.content_origin;
  result["ocrConfidence"] = ocr_confidence_of(block);
  result["visualSource"] = source ? std::move(*source) : Json(nullptr);
  result["visualEvidence"] = Json(std::move(*evidence));
  result["legalMetadata"] = legal_metadata_of(block);
  result["page"] = optional_value(block.page);
  result["blockType"] = block.block_type;
  result["sectionPath"] = string_array_or_empty(block.section_path_json);
  result["blockIndex"] = block.block_index;
  result["lineStart"] = block.line_start;
  result["lineEnd"] = block.line_end;
  result["content"] = truncate_chars(block.text, max_chars);
  return result;
}

// Loads the entire file, however small the window wanted from it. Invalid UTF-8 is refused because
// the text ends up in a JSON string, and the JSON library throws by default when it serialises one
// that is not UTF-8.
Result<std::string> read_whole_text(const fs::path& path) {
  // Binary mode keeps the bytes as stored, without newline translation on platforms that do it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_os_error());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<Json> read_file_value(const AppState& state, const KnowledgeScope& scope, const KnowledgeSearchRequest& request,
                             const std::string& path) {
  const std::string rel = normalize_scope_relative_path(scope.kind, path);
  const std::size_t offset = parse_usize(request.offset, 0, std::numeric_limits<std::size_t>::max());
  const std::size_t limit = parse_usize(request.limit, 160, 400);
  const std::size_t max_chars = parse_usize(request.max_chars, 8000, 20000);
  // Refuses absolute paths and ".." from the text alone, before the disk is touched.
  auto absolute = resolve_relative_path(scope.root, rel);
  if (!absolute) return fail(absolute.error());
  std::error_code error;
  const auto status = fs::status(*absolute, error);
  // Any error in reading the status, a denied permission included, is reported as a missing file.
  if (error || !fs::exists(status)) return fail("knowledge file does not exist: " + rel);
  // The earlier check saw only the path's text. This one follows symbolic links, so a link within
  // the scope that leads out of it is refused before the file is opened.
  if (auto inside = ensure_inside_scope(state, scope.root, *absolute, rel); !inside) return fail(inside.error());
  if (!fs::is_regular_file(status)) return fail("knowledge path is not a file: " + rel);
  auto text = read_whole_text(*absolute);
  if (!text) return fail(text.error());

  const auto lines = split_text_lines(*text);
  const std::size_t total = lines.size();
  // Clamping the offset keeps total - start from wrapping below zero.
  const std::size_t start = std::min(offset, total);
  const std::size_t end = limit > total - start ? total : start + limit;
  std::string window;
  for (std::size_t i = start; i < end; ++i) {
    // Newlines go between lines only, so the content does not end with one added here.
    if (i > start) window.push_back('\n');
    window.append(lines[i]);
  }
  Json result = Json::object();
  write_scope_fields(result, scope);
  result["path"] = rel;
  result["absolutePath"] = absolute->string();
  // The offset counts from 0 and lineStart from 1, which leaves 0 free to mean an empty window:
  // offset 600 in a file of 500 lines gives lineStart 0 and lineEnd 500.
  result["lineStart"] = offset < end ? start + 1 : 0;
  result["lineEnd"] = end;
  result["totalLines"] = total;
  // Tells only of the cut by characters. When the line limit leaves lines unread this can be
  // false, and lineEnd below totalLines shows it; lineEnd is also not lowered when the characters
  // are cut.
  result["truncated"] = char_count(window) > max_chars;
  result["content"] = truncate_chars(window, max_chars);
  return result;
}

}  // namespace

Result<Json> execute_read(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request) {
  auto scope = resolve_scope(state, session_id, request);
  if (!scope) return fail(scope.error());
  // Without a source ID there is nothing to check a record against, so anchor and block IDs are
  // ignored for such a scope and the path is used.
  if (scope->source_id) {
    const std::size_t max_chars = parse_usize(request.max_chars, 8000, 20000);
    if (auto anchor = search_member_text(request.anchor_id)) return read_anchor_value(state, *scope, *anchor, max_chars);
    if (auto block = search_member_text(request.block_id)) return read_block_value(state, *scope, *block, max_chars);
  }
  // Also serves source scopes whose request names neither an anchor nor a block.
  if (auto path = search_member_text(request.path)) return read_file_value(state, *scope, request, *path);
  return fail(R"(Read(path="knowledge://...") requires path)");
}

}  // namespace vantor::knowledge_index::query
