// src/knowledge_index/hybrid.h
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Stateless helpers the block search and block building share. Every vector here is the
// offline 64-value text embedding, so stored block vectors and query vectors are always
// comparable and no embedding service is called.
namespace vantor::knowledge_index::hybrid {

// A query with its glossary expansion, built per search.
struct ExpandedQuery {
  std::string query;                        // as passed in: not trimmed, case kept
  std::vector<std::string> terms;           // the caller's terms, unchanged
  std::vector<std::string> expanded_terms;  // terms plus expansions, byte-sorted, unique
};

// Adds the built-in English/Chinese legal glossary: every key found in the lower-cased
// query (never in the terms) appends its translations. Keys themselves are not added and
// appended terms are not expanded again.
ExpandedQuery expand_query(std::string query, std::vector<std::string> terms);

// The local embedding of the query alone, or of the query, a line feed and the terms
// joined with single spaces when there are terms.
std::vector<double> query_embedding(std::string_view query, const std::vector<std::string>& terms);

// Cosine of the common leading components of the query vector and a stored vector text
// (either form `stored_vectors::parse` reads). A text that is no vector, an empty common
// part and a zero norm all give 0.
double semantic_similarity(std::span<const double> query_vector, std::string_view stored_vector_json);

// A text's local embedding as a compact JSON array, each value in a form that reads back
// to the same double, as catalogs stored block vectors before the compact form of
// `stored_vectors::local_vector_text`; "[]" should writing fail.
std::string semantic_vector_json(std::string_view text);

// Ranking bonus of a block for citations, from -1.5 to 3.3: +1.5 with a page, +1.0 for
// the whole-page and body block types, +0.8 for visual content, and for OCR text a
// bonus or malus by confidence (-1.0 without one). Comparisons are exact.
double citation_rerank_bonus(std::optional<std::int64_t> page, std::string_view block_type,
                             std::string_view content_origin, std::optional<double> ocr_confidence);

}  // namespace vantor::knowledge_index::hybrid
