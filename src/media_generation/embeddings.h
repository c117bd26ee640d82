// src/media_generation/embeddings.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::media_generation {

// Length of every offline embedding.
inline constexpr std::size_t kLocalEmbeddingDimensions = 64;

// The offline embedding of a text's UTF-8 bytes: 64 values, of unit length unless every
// value is 0 (the empty text, or contributions that cancel out). Deterministic, no
// settings, no network; the knowledge index stores and compares only these vectors.
std::vector<double> compute_local_embedding(std::string_view text);

// The whole numbers the offline embedding is made of, before it is scaled to unit
// length: `normalized_local_embedding` of them is exactly `compute_local_embedding`.
std::vector<std::int64_t> local_embedding_counts(std::string_view text);
std::vector<double> normalized_local_embedding(std::span<const std::int64_t> counts);

// The embedding of the configured OpenAI-style provider: the route of the "embedding"
// model scope, else the settings "embedding_endpoint" / "api_endpoint",
// "embedding_key" / "api_key" and "embedding_model". The text is posted unchanged to the
// endpoint's "/embeddings" path and the numbers at /data/0/embedding of the answer are
// the result, whatever their count. Without an endpoint or a model, after a failed
// request, or when the answer holds no numbers there, the local embedding of the text
// is returned instead; this never fails. Blocks the calling thread during the request.
std::vector<double> compute_embedding_with_settings(const Json& settings, std::string_view text);

// `compute_embedding_with_settings` together with why the local embedding stood in,
// when it did. The reason names the missing setting or the failed step; it never holds
// the key, the endpoint or the service's answer.
struct EmbeddingOutcome {
  std::vector<double> values;
  std::optional<std::string> fallback_reason;
};
EmbeddingOutcome compute_embedding_outcome(const Json& settings, std::string_view text);

}  // namespace vantor::media_generation
