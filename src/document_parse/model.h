// src/document_parse/model.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "document_parse/legal_metadata.h"

namespace vantor::document_parse {

// The identity every stored document carries; changing either text makes the cache
// parse every file again.
inline constexpr std::string_view kParserName = "vantor-canonical";
inline constexpr std::string_view kParserVersion = "stage8-v2";

// One section of a file as a format parser returns it; the dispatcher cuts its text
// into blocks. In memory only.
struct ParsedSection {
  std::optional<std::int64_t> page;
  std::optional<double> ocr_confidence;
  std::string strategy;
  std::string block_type;
  std::vector<std::string> section_path;
  std::string text;
  std::string content_origin;
  std::optional<std::string> language;
  std::optional<std::string> attachment_path;
  bool fallback_used = false;
  bool truncated = false;  // the parser stopped at the text limit; more text followed
};

// What a format parser returns: nothing when the file yields no usable content, else
// a non-empty list of sections; an error is the file's failure text.
using SectionList = std::optional<std::vector<ParsedSection>>;
using SectionsResult = Result<SectionList>;

// What a built-in route returns: its sections (absent when the file yields nothing)
// and, for PDFs and images, the visual manifest.
struct NativeParse {
  SectionList sections;
  std::optional<Json> visual_manifest;
};
using ParseOutcome = Result<NativeParse>;

// One text block of a document: at most 24 lines of one section, never blank.
struct CanonicalBlock {
  std::string block_type;
  std::vector<std::string> section_path;
  std::optional<std::int64_t> page;
  std::int64_t line_start = 1;
  std::int64_t line_end = 1;
  std::string text;
  std::optional<std::string> language;
  std::string content_origin;
  std::optional<double> ocr_confidence;

  bool operator==(const CanonicalBlock&) const = default;
};

// An attachment or archive member that a parser reported.
struct CanonicalAttachment {
  std::string attachment_path;
  std::string source_type;
  std::optional<std::string> title;

  bool operator==(const CanonicalAttachment&) const = default;
};

struct ParserInfo {
  std::string parser_name{kParserName};
  std::string parser_version{kParserVersion};
  std::string strategy;
  bool fallback_used = false;

  bool operator==(const ParserInfo&) const = default;
};

// Ends the strategy of a document whose text was cut at the per-file limit, so that a
// parse reused from the cache still says so.
inline constexpr std::string_view kTextTruncatedMark = ":text-truncated";

// One parsed file: its identity, its blocks in reading order, attachments, legal facts
// and, for PDFs and images, a visual manifest.
struct CanonicalDocument {
  std::string document_id;  // source id ":" relative path
  std::string source_id;
  std::string absolute_path;
  std::string relative_path;
  std::string source_type;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::string content_origin;
  std::optional<double> ocr_average_confidence;
  LegalMetadata legal_metadata;
  ParserInfo parser_info;
  std::vector<CanonicalBlock> blocks;
  std::vector<CanonicalAttachment> attachments;
  std::optional<Json> visual_manifest;

  bool operator==(const CanonicalDocument&) const = default;
};

// Whether the document's text was cut at the per-file limit.
inline bool text_was_truncated(const CanonicalDocument& document) {
  return document.parser_info.strategy.find(kTextTruncatedMark) != std::string::npos;
}

// The stored form: keys in declaration order, absent values as null except the
// visual manifest, whose key is left out; members inside the manifest come out in key
// order; non-finite floats are written as null.
OrderedJson canonical_document_to_json(const CanonicalDocument& document);
// The compact text of the stored form.
std::string canonical_document_json_text(const CanonicalDocument& document);

// Reads the stored form back (each record also as an array of its values in order).
// A missing required key or a value of the wrong type rejects the whole document.
Result<CanonicalDocument> read_canonical_document(const Json& value);
// Parses the stored text; a key given twice in one object rejects the document.
Result<CanonicalDocument> read_canonical_document_text(std::string_view text);

}  // namespace vantor::document_parse
