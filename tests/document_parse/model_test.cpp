/*
 * Checks the JSON form of a parsed document in both directions, starting from one hand-filled
 * sample. Writing is compared with exact pieces of text, so key order and explicit nulls count.
 * Reading is checked by writing the sample, changing the JSON in one place and reading it again,
 * which shows what the reader forgives and what it refuses.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/model.h"

namespace vantor::document_parse {
namespace {

// Leaves several optional fields unset so the writer has nulls to show, and puts a line break in
// the block's text so escaping shows too. Each call builds a fresh document, so a test may change
// its copy and still compare against a new one.
CanonicalDocument sample_document() {
  CanonicalDocument document;
  document.document_id = "s1:docs/a.md";
  document.source_id = "s1";
  document.absolute_path = "/root/docs/a.md";
  document.relative_path = "docs/a.md";
  document.source_type = "md";
  document.title = "a";
  document.language = "en";
  document.content_origin = "native";
  document.legal_metadata.document_type = "general";
  document.legal_metadata.authority_level = 20;
  document.parser_info.strategy = "plain-text";
  CanonicalBlock block;
  block.block_type = "plain-text";
  block.section_path = {"body"};
  block.page = 1;
  block.line_start = 1;
  block.line_end = 2;
  block.text = "hello\nworld";
  block.language = "en";
  block.content_origin = "native";
  document.blocks.push_back(block);
  document.attachments.push_back({"m.txt", "txt", std::nullopt});
  return document;
}

TEST(CanonicalDocumentJson, WritesKeysInOrderWithNullsAndNoManifestKey) {
  std::string text = canonical_document_json_text(sample_document());
  EXPECT_EQ(text.find("visualManifest"), std::string::npos);
  EXPECT_NE(text.find("\"ocrAverageConfidence\":null"), std::string::npos);
  // With position 0, rfind can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("{\"documentId\":\"s1:docs/a.md\",\"sourceId\":\"s1\",", 0), 0u) << text;
  EXPECT_NE(text.find("{\"blockType\":\"plain-text\",\"sectionPath\":[\"body\"],\"page\":1,"
                      "\"lineStart\":1,\"lineEnd\":2,\"text\":\"hello\\nworld\",\"language\":\"en\","
                      "\"contentOrigin\":\"native\",\"ocrConfidence\":null}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"legalMetadata\":{\"jurisdiction\":null,\"authority\":null,"
                      "\"authorityLevel\":20,\"effectiveDate\":null,\"expiryDate\":null,"
                      "\"documentType\":\"general\",\"isSuperseded\":false}"),
            std::string::npos);
  // The sample sets only the strategy, so this also pins the default parser name and version.
  EXPECT_NE(text.find("\"parserInfo\":{\"parserName\":\"vantor-canonical\",\"parserVersion\":"
                      "\"stage8-v2\",\"strategy\":\"plain-text\",\"fallbackUsed\":false}"),
            std::string::npos);
}

TEST(CanonicalDocumentJson, RoundTripsAndDropsNonFiniteConfidence) {
  CanonicalDocument document = sample_document();
  // The inner keys go in as b, a and must come out as a, b: the manifest is written with sorted
  // keys, not in input order.
  document.visual_manifest = Json::parse(R"({"schemaVersion":"v1","analysis":{"b":1,"a":2}})");
  document.blocks[0].ocr_confidence = std::numeric_limits<double>::quiet_NaN();
  document.ocr_average_confidence = 0.5;
  std::string text = canonical_document_json_text(document);
  EXPECT_NE(text.find("\"visualManifest\":{\"analysis\":{\"a\":2,\"b\":1},\"schemaVersion\""),
            std::string::npos)
      << text;
  auto read = read_canonical_document_text(text);
  ASSERT_TRUE(read) << read.error();
  // The NaN was written as null and reads back as no value. It has to be cleared here too, because
  // NaN is unequal even to itself and the comparison below would fail.
  document.blocks[0].ocr_confidence.reset();
  EXPECT_EQ(*read, document);
}

TEST(CanonicalDocumentJson, ReadingRules) {
  Json stored = Json::parse(canonical_document_json_text(sample_document()));
  {  // a missing legal record reads as empty facts, a null manifest as none, extra keys skipped
    Json value = stored;
    value.erase("legalMetadata");
    value["visualManifest"] = nullptr;
    value["blocks"][0]["score"] = 3;
    auto read = read_canonical_document(value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->legal_metadata, LegalMetadata{});
    EXPECT_FALSE(read->visual_manifest);
    EXPECT_EQ(read->blocks, sample_document().blocks);
  }
  {  // records as arrays of their values in order
    Json value = stored;
    value["parserInfo"] = Json::array({"vantor-canonical", "stage8-v2", "tika", true});
    // Two values for a record of three: the last one, the title, reads as unset.
    value["attachments"][0] = Json::array({"x.md", "md"});
    auto read = read_canonical_document(value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->parser_info.fallback_used);
    EXPECT_EQ(read->attachments[0].attachment_path, "x.md");
    EXPECT_FALSE(read->attachments[0].title);
  }
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* error_part;
  };
  for (const auto& c : std::vector<Case>{
           {"no blocks", [](Json& v) { v.erase("blocks"); }, "blocks"},
           {"text lineStart", [](Json& v) { v["blocks"][0]["lineStart"] = "1"; }, "lineStart"},
           {"no parserInfo key", [](Json& v) { v["parserInfo"].erase("strategy"); }, "strategy"},
           {"string confidence", [](Json& v) { v["ocrAverageConfidence"] = "x"; },
            "ocrAverageConfidence"}}) {
    // Each case damages a fresh copy, so one thing is wrong at a time and the error must name that
    // key.
    Json value = stored;
    c.change(value);
    auto read = read_canonical_document(value);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().message().find(c.error_part), std::string::npos) << c.what << ": " << read.error();
  }
  std::string text = canonical_document_json_text(sample_document());
  // Inserted right after the opening brace, this makes sourceId appear twice. The text reader is
  // used because a parsed Json holds one value per key and no longer shows the repeat.
  text.insert(1, "\"sourceId\":\"other\",");
  EXPECT_FALSE(read_canonical_document_text(text));
}

}  // namespace
}  // namespace vantor::document_parse
