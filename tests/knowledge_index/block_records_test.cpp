/*
 * Checks how block records are made from a parsed document: which blocks get a record, which
 * fields come from the block and which from the document, and how visual blocks are tied to the
 * document's manifest. The helpers build the input in memory and run the conversion with a fixed
 * source name, root and time. The visual tests set a JSON manifest on the document and compare the
 * three link fields of the resulting records.
 */
#include "knowledge_index/block_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

using document_parse::CanonicalBlock;
using document_parse::CanonicalDocument;

// The defaults describe a block that gets no visual links: native text with no page and no
// section.
CanonicalBlock make_block(std::string text, std::string type = "paragraph", std::string origin = "native",
                          std::optional<std::int64_t> page = std::nullopt, std::vector<std::string> section = {}) {
  CanonicalBlock block;
  block.text = std::move(text);
  block.block_type = std::move(type);
  block.content_origin = std::move(origin);
  block.page = page;
  block.section_path = std::move(section);
  return block;
}

CanonicalDocument make_document(std::vector<CanonicalBlock> blocks) {
  CanonicalDocument document;
  document.document_id = "src-1:notes/a.pdf";
  document.source_id = "src-1";
  document.absolute_path = "/library/notes/a.pdf";
  document.relative_path = "notes/a.pdf";
  document.source_type = "pdf";
  document.blocks = std::move(blocks);
  return document;
}

std::vector<DocumentBlockRecord> records_of(const CanonicalDocument& document) {
  auto records = block_records_from_document(document, "Library", "/library", "1700000000000");
  // A failed conversion is reported here and gives an empty list. Callers therefore check the size
  // or use at(0), which throws instead of reading past the end.
  EXPECT_TRUE(records) << records.error();
  return records ? *records : std::vector<DocumentBlockRecord>{};
}

TEST(BlockRecordsFromDocument, NumbersBlocksByPositionAndSkipsEmptySearchText) {
  CanonicalBlock first = make_block("Word", "pdf-page", "ocr", 3, {"Part I", "Art. \"2\""});
  first.line_start = 4;
  first.line_end = 9;
  first.ocr_confidence = 0.8;
  first.language = "en";
  // The middle block holds only spaces, a line break and a dash, so its search text is empty and
  // it gets no record. Its position still counts: the ids end in #0 and #2, which ties them to the
  // place in the document and not to the place in the result.
  CanonicalDocument document = make_document({first, make_block("   \n—  "), make_block("Another, word!")});
  document.title = "Lease";
  document.language = "zh";
  // Filled in member order: jurisdiction, authority, level, effective date, expiry date, document
  // type, superseded flag.
  document.legal_metadata = {"CN", "State Council", 2, "2024-01-01", "2030-12-31", "regulation", true};

  std::vector<DocumentBlockRecord> records = records_of(document);
  ASSERT_EQ(records.size(), 2u);
  const DocumentBlockRecord& a = records[0];
  EXPECT_EQ(a.block_id, "src-1:notes/a.pdf#0");
  EXPECT_EQ(records[1].block_id, "src-1:notes/a.pdf#2");
  EXPECT_EQ(a.block_index, 0);
  EXPECT_EQ(records[1].block_index, 2);
  EXPECT_EQ(a.document_id, "src-1:notes/a.pdf");
  EXPECT_EQ(a.source_id, "src-1");
  EXPECT_EQ(a.source_name, "Library");
  EXPECT_EQ(a.root_path, "/library");
  EXPECT_EQ(a.absolute_path, "/library/notes/a.pdf");
  EXPECT_EQ(a.relative_path, "notes/a.pdf");
  EXPECT_EQ(a.file_extension, "pdf");
  EXPECT_EQ(a.title, "Lease");
  EXPECT_EQ(a.content_origin, "ocr");
  EXPECT_EQ(a.ocr_confidence, 0.8);
  EXPECT_EQ(a.page, 3);
  EXPECT_EQ(a.block_type, "pdf-page");
  EXPECT_EQ(a.section_path_json, R"(["Part I","Art. \"2\""])");
  EXPECT_EQ(records[1].section_path_json, "[]");
  EXPECT_EQ(a.line_start, 4);
  EXPECT_EQ(a.line_end, 9);
  EXPECT_EQ(records[1].text, "Another, word!");
  EXPECT_EQ(records[1].normalized_text, "another word");
  EXPECT_EQ(a.updated_at, "1700000000000");
  // The vector is made from title, block type and text joined by line breaks, not from the text
  // alone.
  EXPECT_EQ(a.semantic_vector_json, stored_vectors::local_vector_text("Lease\npdf-page\nWord"));
  // The block's language first, else the document's.
  EXPECT_EQ(a.language, "en");
  EXPECT_EQ(records[1].language, "zh");
  // The legal fields are set once on the document and have to reach both records.
  for (const DocumentBlockRecord& record : records) {
    EXPECT_EQ(record.jurisdiction, "CN");
    EXPECT_EQ(record.authority, "State Council");
    EXPECT_EQ(record.authority_level, 2);
    EXPECT_EQ(record.effective_date, "2024-01-01");
    EXPECT_EQ(record.expiry_date, "2030-12-31");
    EXPECT_EQ(record.document_type, "regulation");
    EXPECT_TRUE(record.is_superseded);
    EXPECT_EQ(record.visual_unit_id, std::nullopt);
    EXPECT_EQ(record.evidence_refs_json, "[]");
  }
}

TEST(BlockRecordsFromDocument, DocumentsWithoutTitleLanguageOrSearchableBlocks) {
  CanonicalDocument untitled = make_document({make_block("合同")});
  // The path still ends in .pdf, yet file_extension comes out empty below: it follows source_type
  // and not the path.
  untitled.source_type = "";
  std::vector<DocumentBlockRecord> records = records_of(untitled);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, std::nullopt);
  EXPECT_EQ(records[0].language, std::nullopt);
  EXPECT_EQ(records[0].file_extension, "");
  // A missing title leaves an empty first line, so the vector text starts with a line break.
  EXPECT_EQ(records[0].semantic_vector_json, stored_vectors::local_vector_text("\nparagraph\n合同"));
  EXPECT_FALSE(records[0].is_superseded);

  EXPECT_TRUE(records_of(make_document({})).empty());
  // Empty text, spaced punctuation and an ideographic comma normalize to nothing, so no record is
  // made.
  EXPECT_TRUE(records_of(make_document({make_block(""), make_block(" ! ? "), make_block("\u3001")})).empty());

  // A folder name that is not UTF-8 is stored with a replacement character.
  auto odd_root = block_records_from_document(untitled, "S", std::filesystem::path("/lib/\xff"), "t");
  ASSERT_TRUE(odd_root);
  EXPECT_EQ(odd_root->at(0).root_path, "/lib/\uFFFD");
}

struct VisualExpectation {
  std::optional<std::string> unit_id, source_document_id;
  std::string evidence_refs_json;
};

// The block id goes into the message because a failure here shows the helper's line, which is the
// same for each record.
void expect_visual(const DocumentBlockRecord& record, const VisualExpectation& expected) {
  EXPECT_EQ(record.visual_unit_id, expected.unit_id) << record.block_id;
  EXPECT_EQ(record.source_document_id, expected.source_document_id) << record.block_id;
  EXPECT_EQ(record.evidence_refs_json, expected.evidence_refs_json) << record.block_id;
}

TEST(BlockRecordsFromDocument, VisualEvidenceComesFromTheFirstPageThatNamesSome) {
  CanonicalDocument document = make_document({
      // 0: page 1's first entry names nothing (blank ids, empty evidence); the later
      // page also numbered 1 gives its source document.
      make_block("figure one", "image.figure", "visual_llm", 1, {"fig-1"}),
      // 1: the page whose number is the text "2" is no candidate; the item without an
      // id matches the empty section path; the padded unit id is kept as stored.
      make_block("second page", "paragraph", "visual_llm", 2),
      // 2: the purpose "chart" matches the type "image.chart" though the id differs.
      make_block("chart", "image.chart", "visual_llm", 3, {"fig-9"}),
      // 3: no page: every page is tried in order.
      make_block("anywhere", "image.figure", "visual_llm", std::nullopt, {"fig-1"}),
      // 4: native text is never linked.
      make_block("native", "paragraph", "native", 2),
      // 5: no page carries this number.
      make_block("missing page", "paragraph", "visual_llm", 9),
  });
  document.visual_manifest = Json::parse(R"({"pages": [
      {"source": {"pageNumber": 1, "unitId": "   ", "sourceDocumentId": ""},
       "retrievalProjection": [{"id": "fig-1", "evidenceIds": []}, {"evidenceIds": ["not this"]}]},
      {"source": {"pageNumber": "2", "unitId": "u-text-page"}},
      {"source": {"pageNumber": 2, "unitId": " u-2 "},
       "retrievalProjection": [{"id": "x", "evidenceIds": ["no"]}, {"purpose": 7, "evidenceIds": ["ev-2"]}]},
      {"source": {"pageNumber": 3},
       "retrievalProjection": [{"id": "other", "purpose": "chart", "evidenceIds": [" e1 ", "", 5, "  ", "e2"]},
                               {"id": "fig-9", "evidenceIds": ["later"]}]},
      {"source": {"pageNumber": 1, "sourceDocumentId": "doc-late"},
       "retrievalProjection": [{"evidenceIds": ["no id"]}]},
      "not a page"
  ]})");

  std::vector<DocumentBlockRecord> records = records_of(document);
  ASSERT_EQ(records.size(), 6u);
  // The item for fig-1 has no evidence, and the items without an id do not match a block that has
  // a section, so the refs stay empty although the source document was found.
  expect_visual(records[0], {std::nullopt, "doc-late", "[]"});
  expect_visual(records[1], {" u-2 ", std::nullopt, R"(["ev-2"])"});
  // The first matching item is taken alone, so the evidence of fig-9 is not added. Its ids are
  // trimmed, and the blank strings and the number 5 are dropped, which leaves e1 and e2.
  expect_visual(records[2], {std::nullopt, std::nullopt, R"(["e1","e2"])"});
  // The first page names nothing, so the second one, with its usable unit id, ends the search.
  // Values from later pages, such as doc-late, are not merged in.
  expect_visual(records[3], {"u-text-page", std::nullopt, "[]"});
  expect_visual(records[4], {std::nullopt, std::nullopt, "[]"});
  expect_visual(records[5], {std::nullopt, std::nullopt, "[]"});
}

TEST(BlockRecordsFromDocument, AManifestWithoutPagesIsItsOwnPage) {
  // The block is on page 4 and the manifest has no page number, yet they match, because a manifest
  // without a pages list stands for the page itself.
  CanonicalDocument document = make_document({make_block("scan", "image.photo", "visual_llm", 4, {"s"})});
  document.visual_manifest = Json::parse(
      R"({"source": {"unitId": "unit-root", "sourceDocumentId": "sd"},
          "retrievalProjection": [{"id": "s", "evidenceIds": ["r1"]}]})");
  expect_visual(records_of(document).at(0), {"unit-root", "sd", R"(["r1"])"});

  // Shapes that are not what is expected give the defaults, not an error.
  for (std::string_view manifest : {R"([1, 2])", R"({"pages": {"source": {"unitId": "u"}}})", R"("text")",
                                    R"({"source": "u", "retrievalProjection": {"id": "s"}})"}) {
    document.visual_manifest = Json::parse(manifest);
    // In the second shape pages is an object, and the unit id inside it is not picked up. In the
    // last one source is text and retrievalProjection is an object instead of a list.
    expect_visual(records_of(document).at(0), {std::nullopt, std::nullopt, "[]"});
  }
  // Without a manifest a visual block has no links either.
  document.visual_manifest.reset();
  expect_visual(records_of(document).at(0), {std::nullopt, std::nullopt, "[]"});
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
