// src/document_parse/mod.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "document_parse/model.h"
#include "document_parse/visual_llm.h"

namespace vantor::document_parse {

// The external document parser services the user may configure, tried in the order
// docling, tika, unstructured before the built-in parsers.
struct ParserProviderConfig {
  std::optional<std::string> docling_endpoint;
  std::optional<std::string> tika_endpoint;
  std::optional<std::string> unstructured_endpoint;
  std::optional<std::string> api_key;
  std::uint64_t timeout_seconds = 90;  // held to 10..300 per request
};

// The most text one file yields, 16 MiB. The parsers stop reading once they have it and
// mark the section where they stopped as truncated, so a small archive that inflates to
// gigabytes of text costs no more than this; the dispatcher holds every route to it.
inline constexpr std::uint64_t kExtractedTextLimit = 16ull * 1024 * 1024;

// The limit in force: kExtractedTextLimit, or a smaller positive number of bytes given
// in the environment variable VANTOR_KNOWLEDGE_TEXT_LIMIT when the program started (it
// can only lower the limit; the tests use it to keep their oversized files small).
std::uint64_t extracted_text_limit();

// The length of the longest prefix of `text` no longer than `max` bytes that does not
// end inside a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max);

// Parses one file of a knowledge source into a document. Files other than PDFs and
// images are first offered to the configured services; otherwise the built-in parser
// of the extension reads them. Nothing means the file yields no document (no
// non-blank line, or a file of no known type that is not text); an error is the file's
// failure, a text file whose encoding cannot be read among them.
// Text past `extracted_text_limit()` is dropped and the document's strategy then ends
// with kTextTruncatedMark. Blocks the calling thread.
Result<std::optional<CanonicalDocument>> parse_path(std::string_view source_id,
                                                    const std::filesystem::path& root,
                                                    const std::filesystem::path& path,
                                                    const VisualIndexConfig& visual_config,
                                                    const ParserProviderConfig& parser_config);

// The built-in route of the lower-cased extension.
ParseOutcome parse_native_path(std::string_view source_id, std::string_view relative_path,
                               const std::filesystem::path& path, std::string_view extension,
                               const VisualIndexConfig& visual_config);

// The whole file as one section labelled `label`, decoded from its encoding
// (decode_text_bytes) and read up to the text limit (a longer file is cut there, at a
// character boundary, and marked truncated); the system's error text when it cannot be
// read, and the decoder's, of kind `unsupported`, when its encoding cannot.
SectionsResult read_utf8_sections(const std::filesystem::path& path, std::string_view label,
                                  const std::vector<std::string>& section_path);

// A CSV or TSV file as one text section under "sheet", "Sheet1", labelled with the
// extension as written in its name.
SectionsResult parse_delimited_file(const std::filesystem::path& path);

// "zh", "en" or "multilingual" by the counts of CJK characters and ASCII letters;
// nothing when the text has neither.
std::optional<std::string> detect_language(std::string_view text);

// The MIME type of a file by its extension; "application/octet-stream" when unknown.
std::string mime_type_for_path(const std::filesystem::path& path);

// The first string member of "text", "content", "markdown", "body" of an object.
std::optional<std::string> extract_response_text(const Json& value);

// Cuts the sections into blocks and completes the document: language, content origin,
// mean confidence, legal facts and parser stamp. Nothing when no block came out.
struct DocumentIdentity {
  std::string source_id;
  std::string absolute_path;
  std::string relative_path;
  std::string source_type;
  std::optional<std::string> title;
};
std::optional<CanonicalDocument> assemble_document(const DocumentIdentity& identity,
                                                   const std::vector<ParsedSection>& sections,
                                                   std::optional<Json> visual_manifest);

// The sections of the first configured service that answers with usable text;
// nothing when none does. Failures are written to standard error only.
SectionList parse_with_external_services(const std::filesystem::path& path,
                                         std::string_view extension,
                                         const ParserProviderConfig& config);

}  // namespace vantor::document_parse
