#pragma once

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/object_text.h"
#include "knowledge_index/query/scope.h"

namespace vantor::knowledge_index::query {

// Appends the text of the legal metadata object of a stored block or a block hit (both
// carry the same fields). A search writes one per hit, straight into its answer.
template <class Block>
void append_legal_metadata(std::string& out, const Block& block) {
  ObjectText(out)
      .optional_text("authority", block.authority)
      .optional_integer("authorityLevel", block.authority_level)
      .optional_text("documentType", block.document_type)
      .optional_text("effectiveDate", block.effective_date)
      .optional_text("expiryDate", block.expiry_date)
      .boolean("isSuperseded", block.is_superseded)
      .optional_text("jurisdiction", block.jurisdiction);
}

// The same object as a value.
template <class Block>
Json legal_metadata_of(const Block& block) {
  std::string text;
  append_legal_metadata(text, block);
  return Json::parse(text);
}

// The OCR confidence shown, only for text that came from OCR; none otherwise or when it
// is not a finite number.
template <class Block>
std::optional<double> shown_ocr_confidence(const Block& block) {
  if (block.content_origin != "ocr" || !block.ocr_confidence || !std::isfinite(*block.ocr_confidence)) {
    return std::nullopt;
  }
  return *block.ocr_confidence;
}

// The shown OCR confidence as a value, null when there is none.
template <class Block>
Json ocr_confidence_of(const Block& block) {
  const auto confidence = shown_ocr_confidence(block);
  return confidence ? Json(*confidence) : Json(nullptr);
}

}  // namespace vantor::knowledge_index::query
