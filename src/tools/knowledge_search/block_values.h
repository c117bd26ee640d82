#pragma once

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tools/knowledge_search/scope.h"

namespace vantor::tools::knowledge_search {

// Fills one object key by key. nlohmann's brace form first builds a two-element array per
// key, which makes it about three times slower, and a search builds hundreds of objects.
class ObjectBuilder {
 public:
  ObjectBuilder& add(const char* key, Json value) {
    object_.emplace(key, std::move(value));
    return *this;
  }
  Json take() { return Json(std::move(object_)); }

 private:
  Json::object_t object_;
};

// The legal metadata object of a stored block or a block hit (both carry the same
// fields).
template <class Block>
Json legal_metadata_of(const Block& block) {
  return ObjectBuilder()
      .add("authority", optional_value(block.authority))
      .add("authorityLevel", optional_value(block.authority_level))
      .add("documentType", optional_value(block.document_type))
      .add("effectiveDate", optional_value(block.effective_date))
      .add("expiryDate", optional_value(block.expiry_date))
      .add("isSuperseded", block.is_superseded)
      .add("jurisdiction", optional_value(block.jurisdiction))
      .take();
}

// The OCR confidence, only for text that came from OCR; null otherwise or when it is
// not a finite number.
template <class Block>
Json ocr_confidence_of(const Block& block) {
  if (block.content_origin != "ocr" || !block.ocr_confidence || !std::isfinite(*block.ocr_confidence)) return nullptr;
  return *block.ocr_confidence;
}

}  // namespace vantor::tools::knowledge_search
