// src/knowledge_index/block_records.cpp
#include "knowledge_index/block_records.h"

#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_helpers.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

// Compared exactly with a block's `content_origin`; a block of any other origin does not consult
// the manifest.
constexpr std::string_view kVisualOrigin = "visual_llm";

// What the visual manifest says about one block.
struct VisualEvidence {
  std::optional<std::string> unit_id;
  std::optional<std::string> source_document_id;
  // Starts as an empty JSON list, so a block without evidence still puts valid JSON in its row.
  std::string evidence_refs_json = "[]";
};

// A string member that is not blank once trimmed, kept as stored.
std::optional<std::string> non_blank_string(const Json* object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // Trimming only decides whether the member counts: " u1 " is returned with its spaces, unlike
  // the evidence ids, which are stored trimmed.
  if (is_blank(text)) return std::nullopt;
  return text;
}

std::optional<std::string> string_value(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool page_number_is(const Json& page, std::int64_t wanted) {
  const Json* number = json_member(json_member(&page, "source"), "pageNumber");
  if (!number) return false;
  // Unsigned values are compared as unsigned, so a page number above the signed range cannot wrap
  // into a match. A negative `wanted` is ruled out first, because -1 cast to 64 bits would equal
  // 18446744073709551615.
  if (number->is_number_unsigned()) return wanted >= 0 && number->get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
  return number->is_number_integer() && number->get<std::int64_t>() == wanted;
}

// The projection item that speaks of the block: its id names the block's last section
// (no string id matches an empty section path), or its purpose names the block's
// "image." type.
const Json* matching_projection_item(const Json& page, const document_parse::CanonicalBlock& block) {
  const Json* projection = json_member(&page, "retrievalProjection");
  if (!projection || !projection->is_array()) return nullptr;
  std::optional<std::string> last_section;
  if (!block.section_path.empty()) last_section = block.section_path.back();
  // Both tests run on one item before the next is looked at, so an earlier item that fits by
  // purpose wins over a later one that fits by id. As an example, purpose "table" fits the block
  // type "image.table".
  for (const Json& item : *projection) {
    if (string_value(json_member(&item, "id")) == last_section) return &item;
    if (auto purpose = string_value(json_member(&item, "purpose")); purpose && "image." + *purpose == block.block_type) {
      return &item;
    }
  }
  return nullptr;
}

std::vector<std::string> evidence_ids(const Json* item) {
  std::vector<std::string> ids;
  const Json* list = json_member(item, "evidenceIds");
  if (!list || !list->is_array()) return ids;
  for (const Json& element : *list) {
    // Elements that are not strings are dropped, as are blank ones, while duplicates stay in list
    // order: ["e1 ", 7, " ", "e1"] gives ["e1", "e1"].
    if (!element.is_string()) continue;
    std::string_view trimmed = trim_text(element.get_ref<const std::string&>());
    if (!trimmed.empty()) ids.emplace_back(trimmed);
  }
  return ids;
}

// The first candidate page that names a unit, a source document or evidence gives all
// three; a manifest without a page list is its own single page.
VisualEvidence visual_evidence_for(const document_parse::CanonicalBlock& block, const Json& manifest) {
  // Holds pointers into the caller's manifest, which must stay unchanged while they are used. A
  // block without a page number makes every listed page a candidate; a block on page 3 admits only
  // the pages numbered 3.
  std::vector<const Json*> candidates;
  if (const Json* pages = json_member(&manifest, "pages"); pages && pages->is_array()) {
    for (const Json& page : *pages) {
      if (!block.page || page_number_is(page, *block.page)) candidates.push_back(&page);
    }
  } else {
    candidates.push_back(&manifest);
  }
  for (const Json* page : candidates) {
    const Json* source = json_member(page, "source");
    VisualEvidence evidence{non_blank_string(source, "unitId"), non_blank_string(source, "sourceDocumentId")};
    const std::vector<std::string> ids = evidence_ids(matching_projection_item(*page, block));
    // Nothing is merged across pages: when the first useful page has only a unit id, the source
    // document stays absent even if a later candidate names one.
    if (!evidence.unit_id && !evidence.source_document_id && ids.empty()) continue;
    evidence.evidence_refs_json = dump_compact_or(Json(ids), "[]");
    return evidence;
  }
  return {};
}

Result<std::string> section_path_json(const std::vector<std::string>& section_path) {
  // The JSON library reports text it cannot write, such as invalid UTF-8, by throwing. Catching it
  // here turns the throw into the failed result that the caller passes on.
  try {
    return dump_compact(Json(section_path));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

Result<std::vector<DocumentBlockRecord>> block_records_from_document(
    const document_parse::CanonicalDocument& document, std::string_view source_name,
    const std::filesystem::path& root_folder, std::string_view updated_at) {
  const std::string root_path = utf8_lossy(root_folder.native());
  const std::string title = document.title.value_or("");
  const document_parse::LegalMetadata& legal = document.legal_metadata;

  std::vector<DocumentBlockRecord> records;
  for (std::size_t number = 0; number < document.blocks.size(); ++number) {
    const document_parse::CanonicalBlock& block = document.blocks[number];
    std::string normalized = normalize_text(block.text);
    // An empty search form leaves a gap in the numbers rather than shifting later ids.
    if (normalized.empty()) continue;

    auto section_path = section_path_json(block.section_path);
    // One unwritable section path fails the whole document, and the rows gathered for its earlier
    // blocks are dropped with it.
    if (!section_path) return fail(std::move(section_path.error()));

    // Declared inside the loop so that each block starts with no ids and "[]"; evidence of one
    // block cannot leak into the row of the next.
    VisualEvidence evidence;
    if (block.content_origin == kVisualOrigin && document.visual_manifest) {
      evidence = visual_evidence_for(block, *document.visual_manifest);
    }

    // The reference holds only for this pass, since the next `emplace_back` may reallocate the
    // vector. Adding the row after the skip and the error check means no half-filled row is left
    // behind.
    DocumentBlockRecord& record = records.emplace_back();
    // With three blocks of which the second normalizes to nothing, the ids end in "#0" and "#2",
    // and `block_index` below holds the same 0 and 2.
    record.block_id = document.document_id + "#" + std::to_string(number);
    record.document_id = document.document_id;
    record.source_id = document.source_id;
    record.source_name = source_name;
    record.root_path = root_path;
    record.absolute_path = document.absolute_path;
    record.relative_path = document.relative_path;
    record.file_extension = document.source_type;
    record.title = document.title;
    // The block's own language wins; the document's is used only when the block has none.
    record.language = block.language ? block.language : document.language;
    record.content_origin = block.content_origin;
    record.ocr_confidence = block.ocr_confidence;
    record.visual_unit_id = std::move(evidence.unit_id);
    record.source_document_id = std::move(evidence.source_document_id);
    record.evidence_refs_json = std::move(evidence.evidence_refs_json);
    record.jurisdiction = legal.jurisdiction;
    record.authority = legal.authority;
    record.authority_level = legal.authority_level;
    record.effective_date = legal.effective_date;
    record.expiry_date = legal.expiry_date;
    record.document_type = legal.document_type;
    record.is_superseded = legal.is_superseded;
    record.page = block.page;
    record.block_type = block.block_type;
    record.section_path_json = std::move(*section_path);
    record.block_index = static_cast<std::int64_t>(number);
    record.line_start = block.line_start;
    record.line_end = block.line_end;
    record.text = block.text;
    // Moved out here, so `normalized` must not be read further down; the vector below is made from
    // the block's original text instead.
    record.normalized_text = std::move(normalized);
    // An absent title counts as empty, so the input then starts with a newline followed by the
    // block type.
    record.semantic_vector_json = stored_vectors::local_vector_text(title + "\n" + block.block_type + "\n" + block.text);
    record.updated_at = updated_at;
  }
  return records;
}

}  // namespace vantor::knowledge_index::document_blocks
