// src/knowledge_index/hybrid.cpp
#include "knowledge_index/hybrid.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "knowledge_index/stored_vectors.h"
#include "media_generation/embeddings.h"

namespace vantor::knowledge_index::hybrid {
namespace {

struct GlossaryRule {
  std::string_view key;
  std::array<std::string_view, 2> terms;  // an empty second term is not appended
};

// Tried in this order; each key found in the query appends its terms.
constexpr std::array<GlossaryRule, 11> kGlossary{{
    {"contract", {"合同", "协议"}},
    {"breach", {"违约", ""}},
    {"remedy", {"救济", "赔偿"}},
    {"termination", {"解除", "终止"}},
    {"employment", {"劳动", "雇佣"}},
    {"confidentiality", {"保密", ""}},
    {"合同", {"contract", "agreement"}},
    {"违约", {"breach", ""}},
    {"救济", {"remedy", ""}},
    {"解除", {"termination", ""}},
    {"劳动", {"employment", "labor"}},
}};

}  // namespace

ExpandedQuery expand_query(std::string query, std::vector<std::string> terms) {
  // ASCII lower-casing finds exactly the keys full Unicode lower-casing would: the keys'
  // ideographs have no case, and the only other characters whose lower case holds an
  // ASCII letter (KELVIN SIGN to "k", DOTTED CAPITAL I to "i" and a combining dot) cannot
  // complete a key.
  const std::string lowered = ascii_lower(query);
  std::vector<std::string> expanded = terms;
  for (const GlossaryRule& rule : kGlossary) {
    if (lowered.find(rule.key) == std::string::npos) continue;
    for (std::string_view term : rule.terms) {
      if (!term.empty()) expanded.emplace_back(term);
    }
  }
  // std::string compares by unsigned byte value, which is UTF-8 byte order.
  std::sort(expanded.begin(), expanded.end());
  expanded.erase(std::unique(expanded.begin(), expanded.end()), expanded.end());
  return ExpandedQuery{std::move(query), std::move(terms), std::move(expanded)};
}

std::vector<double> query_embedding(std::string_view query, const std::vector<std::string>& terms) {
  if (terms.empty()) return media_generation::compute_local_embedding(query);
  std::string text(query);
  text += '\n';
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) text += ' ';
    text += terms[i];
  }
  return media_generation::compute_local_embedding(text);
}

double semantic_similarity(std::span<const double> query_vector, std::string_view stored_vector_json) {
  const auto stored = stored_vectors::parse(stored_vector_json);
  return stored ? stored_vectors::cosine(query_vector, *stored) : 0.0;
}

std::string semantic_vector_json(std::string_view text) {
  // The bytes the JSON library writes for an array of these numbers, made without the
  // array: each number by the library's own shortest form, a non-finite one as null.
  const std::vector<double> vector = media_generation::compute_local_embedding(text);
  std::string out;
  out.reserve(vector.size() * 24 + 2);
  out += '[';
  std::array<char, 64> buffer{};
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    if (!std::isfinite(vector[i])) {
      out += "null";
      continue;
    }
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i]);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  }
  out += ']';
  return out;
}

double citation_rerank_bonus(std::optional<std::int64_t> page, std::string_view block_type,
                             std::string_view content_origin, std::optional<double> ocr_confidence) {
  double bonus = 0.0;
  if (page) bonus += 1.5;
  if (block_type == "plain-text" || block_type == "docx-body" || block_type == "pdf-page" || block_type == "ocr-page") {
    bonus += 1.0;
  }
  if (content_origin == "visual_llm" || block_type.starts_with("image.")) bonus += 0.8;
  if (content_origin == "ocr") {
    if (!ocr_confidence) {
      bonus -= 1.0;
    } else if (*ocr_confidence >= 0.9) {
      bonus += 0.6;
    } else if (*ocr_confidence >= 0.75) {
      bonus += 0.2;
    } else if (*ocr_confidence >= 0.6) {
      bonus -= 0.6;
    } else {
      bonus -= 1.5;
    }
  }
  return bonus;
}

}  // namespace vantor::knowledge_index::hybrid
