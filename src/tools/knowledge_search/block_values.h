#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tools/knowledge_search/scope.h"

namespace vantor::tools::knowledge_search {

// The legal metadata object of a stored block or a block hit (both carry the same
// fields).
template <class Block>
Json legal_metadata_of(const Block& block) {
  return Json{{"authority", optional_value(block.authority)},
              {"authorityLevel", optional_value(block.authority_level)},
              {"documentType", optional_value(block.document_type)},
              {"effectiveDate", optional_value(block.effective_date)},
              {"expiryDate", optional_value(block.expiry_date)},
              {"isSuperseded", block.is_superseded},
              {"jurisdiction", optional_value(block.jurisdiction)}};
}

// The OCR confidence, only for text that came from OCR; null otherwise or when it is
// not a finite number.
template <class Block>
Json ocr_confidence_of(const Block& block) {
  if (block.content_origin != "ocr" || !block.ocr_confidence || !std::isfinite(*block.ocr_confidence)) return nullptr;
  return *block.ocr_confidence;
}

}  // namespace vantor::tools::knowledge_search
