/*
 * Describes the visual side of a search hit as JSON: which page or image a block came from, and
 * which stored evidence rows back it. The source description is built from the block's fields
 * alone, while the evidence is read from the catalog by visual unit id and narrowed by the block's
 * evidence references. Both decode those references with the same lenient parser.
 */
#include "knowledge_index/query/visual.h"

#include <exception>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/query/scope.h"

namespace vantor::knowledge_index::query {
namespace {

// The column's value, or the column read's error thrown for the caller's one catch.
template <class T>
T take(Result<T> value) {
  // Throwing lets the column reads sit inside one JSON initializer; the call must therefore stay
  // within the try block of visual_evidence_for_block.
  if (!value) throw std::runtime_error(value.error().message());
  return std::move(*value);
}

// A reference matches the full evidence id or its tail after a colon. For "u1:e12", the reference
// "e12" matches because the character before it, at index 6 - 3 - 1 = 2, is a colon; "2" does not,
// as a "1" precedes it. The size test keeps that index from wrapping below zero.
bool cited(const std::string& evidence_id, const std::vector<std::string>& refs) {
  for (const auto& ref : refs) {
    if (evidence_id == ref) return true;
    if (evidence_id.size() > ref.size() && evidence_id.ends_with(ref) &&
        evidence_id[evidence_id.size() - ref.size() - 1] == ':') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> string_array_or_empty(std::string_view json_text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends as an empty list.
  const Json parsed = Json::parse(json_text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> values;
  for (const auto& item : parsed) {
    // One item of another type empties the whole list: ["a", 1] gives no strings, not just "a".
    if (!item.is_string()) return {};
    values.push_back(item.get<std::string>());
  }
  return values;
}

std::optional<Json> visual_source_for_block(const VisualBlockFields& block) {
  if (block.content_origin != "visual_llm" && !block.block_type.starts_with("image.")) return std::nullopt;
  std::string source_document;
  if (block.source_document_id) {
    source_document = *block.source_document_id;
  } else {
    // Without a stored source document, the page suffix is cut off: "s1:a.pdf#page=3" becomes
    // "s1:a.pdf". When the marker is absent, find returns npos and the whole id is kept.
    source_document = std::string(block.document_id.substr(0, block.document_id.find("#page=")));
  }
  // The page number decides the unit kind, so "image_file" always comes with a null "pageNumber".
  return Json{{"unitId", block.visual_unit_id ? Json(*block.visual_unit_id) : Json(nullptr)},
              {"unitKind", block.page ? "pdf_page" : "image_file"},
              {"sourceId", block.source_id},
              {"documentId", block.document_id},
              {"sourceDocumentId", source_document},
              {"path", block.relative_path},
              {"absolutePath", block.absolute_path},
              {"pageNumber", block.page ? Json(*block.page) : Json(nullptr)},
              {"blockType", block.block_type},
              {"evidenceRefs", string_array_or_empty(block.evidence_refs_json)}};
}

bool names_visual_unit(const std::optional<std::string>& unit_id) { return unit_id && !is_blank(*unit_id); }

Result<std::vector<Json>> visual_evidence_for_block(const AppState& state, const std::optional<std::string>& unit_id,
                                                    std::string_view evidence_refs_json) {
  // Tested before the catalog is opened, so a block without a visual unit costs no connection and
  // cannot fail on one.
  if (!names_visual_unit(unit_id)) return std::vector<Json>{};
  auto db = knowledge_index::open_catalog_connection(state);
  if (!db) return fail(db.error());
  return visual_evidence_for_block(**db, unit_id, evidence_refs_json);
}

Result<std::vector<Json>> visual_evidence_for_block(SQLite::Database& db, const std::optional<std::string>& unit_id,
                                                    std::string_view evidence_refs_json) {
  // Repeated because callers holding a connection enter here directly, and the id is dereferenced
  // for the bind below.
  if (!names_visual_unit(unit_id)) return std::vector<Json>{};
  const auto refs = string_array_or_empty(evidence_refs_json);
  std::vector<Json> evidence;
  try {
    SQLite::Statement query(db,
                            "SELECT evidence_id, unit_id, source_document_id, document_id, block_id, projection_id,"
                            " page_number, bbox_json, label, text FROM knowledge_visual_evidence WHERE unit_id = ?1"
                            " ORDER BY evidence_id ASC");
    query.bind(1, *unit_id);
    while (query.executeStep()) {
      using knowledge_index::column_optional_int;
      using knowledge_index::column_optional_text;
      using knowledge_index::column_text;
      const auto page = take(column_optional_int(query, 6));
      const auto bbox = take(column_optional_text(query, 7));
      Json parsed_bbox = bbox ? Json::parse(*bbox, nullptr, false) : Json(nullptr);
      // A box that does not parse becomes null, and the row is kept with its label and text.
      if (parsed_bbox.is_discarded()) parsed_bbox = nullptr;
      // A column that cannot be read throws out of this initializer and fails the whole call,
      // dropping the rows gathered so far.
      Json record{{"evidenceId", take(column_text(query, 0))},
                  {"unitId", take(column_text(query, 1))},
                  {"sourceDocumentId", take(column_text(query, 2))},
                  {"documentId", take(column_text(query, 3))},
                  {"blockId", optional_value(take(column_optional_text(query, 4)))},
                  {"projectionId", optional_value(take(column_optional_text(query, 5)))},
                  {"pageNumber", page ? Json(*page) : Json(nullptr)},
                  {"bbox", std::move(parsed_bbox)},
                  {"label", optional_value(take(column_optional_text(query, 8)))},
                  {"text", take(column_text(query, 9))}};
      // No references means no filter, so the unit's whole evidence is returned; that includes
      // references that were malformed, since they decode to an empty list.
      if (refs.empty() || cited(record["evidenceId"].get<std::string>(), refs)) evidence.push_back(std::move(record));
    }
  } catch (const std::exception& error) {
    return fail(knowledge_index::database_error_text(error));
  }
  return evidence;
}

}  // namespace vantor::knowledge_index::query
