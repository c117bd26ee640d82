// src/document_parse/legal_metadata.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::document_parse {

// The legal facts of a parsed document: what kind of text it is, who issued it, for
// which jurisdiction, when it takes effect and expires, and an authority score.
struct LegalMetadata {
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;  // YYYY-MM-DD
  std::optional<std::string> expiry_date;     // YYYY-MM-DD
  std::optional<std::string> document_type;
  bool is_superseded = false;

  bool operator==(const LegalMetadata&) const = default;
};

// The stored form: all seven keys in declaration order, absent values as null.
OrderedJson legal_metadata_to_json(const LegalMetadata& metadata);
// Reads the stored form: other keys are ignored, a missing or null key is absent
// (false for "isSuperseded"); a value of the wrong type is an error naming the key.
// Also accepts an array holding the seven values in order.
Result<LegalMetadata> read_legal_metadata(const Json& value);

// Derives the legal facts from the file stem, the relative path, the lower-cased
// extension and the beginning of the document's text. Deterministic; never fails.
LegalMetadata extract_legal_metadata(const std::optional<std::string>& title,
                                     std::string_view relative_path, std::string_view extension,
                                     std::string_view text);

// The first date found near one of `keywords` (in list order; the first occurrence of
// each keyword only), the last one when `last`; else the first (last) date of `text`.
std::optional<std::string> extract_date_with_keywords(std::string_view text,
                                                      std::string_view lower_text,
                                                      const std::vector<std::string>& keywords,
                                                      bool last);
// The first (last) date match of the text, formatted; absent when that one match is
// not a valid date.
std::optional<std::string> extract_first_date(std::string_view text);
std::optional<std::string> extract_last_date(std::string_view text);
// Validates a year, month and day capture (ASCII digits only, month 1-12, day 1-31)
// and formats it as YYYY-MM-DD.
std::optional<std::string> capture_to_date(std::string_view year, std::string_view month,
                                           std::string_view day);
// Words split at white space, rejoined with one space, each with an ASCII initial
// upper-cased.
std::string title_case(std::string_view text);

}  // namespace vantor::document_parse
