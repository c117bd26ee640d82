// src/media_generation/embeddings.cpp
#include "media_generation/embeddings.h"

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "base/payload.h"
#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"

namespace vantor::media_generation {
namespace {

// Produces a text embedding from a configured HTTP service, or from a byte-based local calculation
// when the service cannot be used. Endpoint, key and model are looked up first in the resolved
// route and then in the settings, and one POST is made. A missing endpoint or model, a failed
// request or an answer without numbers leads to the local vector together with a reason; a remote
// result carries no reason. Remote vectors keep the length the service gives, while local ones
// have a fixed length.
constexpr std::string_view kEmbeddingsPath = "/embeddings";

// The numeric elements of the array at /data/0/embedding, in order; anything else in
// the array is skipped.
std::vector<double> embedding_numbers(const Json& answer) {
  // Stays empty when the array is missing, which compute_embedding_outcome takes as a failed
  // answer.
  std::vector<double> numbers;
  const Json* embedding = json_member(json_first_element(json_member(&answer, "data")), "embedding");
  if (!embedding || !embedding->is_array()) return numbers;
  numbers.reserve(embedding->size());
  for (const Json& element : *embedding) {
    if (element.is_number()) numbers.push_back(element.get<double>());
  }
  return numbers;
}

std::optional<std::string> first_non_blank(std::optional<std::string> preferred, const Json& settings,
                                           std::string_view first_key, std::string_view second_key = {}) {
  if (auto value = normalize_optional_string(std::move(preferred))) return value;
  if (auto value = payload_string(settings, first_key)) return value;
  // The second key is consulted only when the first yields nothing, so a specific setting wins
  // over a general one.
  if (!second_key.empty()) return payload_string(settings, second_key);
  return std::nullopt;
}

}  // namespace

// A signed histogram over bytes, not characters. For "AB", 'A' (65) has magnitude 65 % 17 + 1 =
// 15, is odd and lands at 65 % 64 = 1 as -15; 'B' (66) has magnitude 16, is even and lands at (66
// + 31) % 64 = 33 as +16.
std::vector<std::int64_t> local_embedding_counts(std::string_view text) {
  std::vector<std::int64_t> counts(kLocalEmbeddingDimensions, 0);
  for (std::size_t position = 0; position < text.size(); ++position) {
    // Where char is signed, bytes from 128 up would be negative and spoil the remainder and the
    // index.
    const auto byte = static_cast<unsigned char>(text[position]);
    const auto magnitude = static_cast<std::int64_t>(byte % 17 + 1);
    // 31 * position only matters modulo 64, which keeps the index free of overflow on
    // any text length.
    const std::size_t index = (byte + 31 * (position % kLocalEmbeddingDimensions)) % kLocalEmbeddingDimensions;
    counts[index] += (byte % 2 == 1) ? -magnitude : magnitude;
  }
  return counts;
}

std::vector<double> normalized_local_embedding(std::span<const std::int64_t> counts) {
  // Whole numbers well inside a double's exact range: summing them as doubles, as the
  // embedding always did, gives exactly these values.
  std::vector<double> vector(counts.begin(), counts.end());
  double sum_of_squares = 0.0;
  for (double value : vector) sum_of_squares += value * value;
  // Empty text gives all zeros; without this check the division would be 0/0 and fill the vector
  // with NaN. Otherwise the result has length 1: -15 and 16 have norm sqrt(481), about 21.93, and
  // become about -0.684 and 0.730.
  if (sum_of_squares > 0.0) {
    const double norm = std::sqrt(sum_of_squares);
    for (double& value : vector) value /= norm;
  }
  return vector;
}

std::vector<double> compute_local_embedding(std::string_view text) {
  return normalized_local_embedding(local_embedding_counts(text));
}

// Drops the reason, so callers that must tell a remote vector from a local one need
// compute_embedding_outcome.
std::vector<double> compute_embedding_with_settings(const Json& settings, std::string_view text) {
  return compute_embedding_outcome(settings, text).values;
}

EmbeddingOutcome compute_embedding_outcome(const Json& settings, std::string_view text) {
  const auto local = [&](std::string reason) { return EmbeddingOutcome{compute_local_embedding(text), std::move(reason)}; };
  // A disabled route leaves only the settings keys.
  std::optional<std::string> route_endpoint, route_key, route_model;
  if (auto route = ai_model_manager::AiModelManager::resolve(settings, ai_model_manager::AiModelScope::Embedding)) {
    route_endpoint = std::move(route->base_url);
    route_key = std::move(route->api_key);
    route_model = std::move(route->model);
  }
  const auto endpoint = first_non_blank(std::move(route_endpoint), settings, "embedding_endpoint", "api_endpoint");
  if (!endpoint) return local("no embedding endpoint is configured");
  // A missing key is no reason to fall back: the request is then made without one. The model,
  // unlike endpoint and key, has no general settings key behind it.
  const auto key = first_non_blank(std::move(route_key), settings, "embedding_key", "api_key");
  const auto model = first_non_blank(std::move(route_model), settings, "embedding_model");
  if (!model) return local("no embedding model is configured");

  std::string url = http_utils::normalize_base_url(*endpoint);
  if (!url.ends_with(kEmbeddingsPath)) url += kEmbeddingsPath;
  const Json body{{"model", *model}, {"input", std::string(text)}};

  auto answer = http_utils::run_curl_json_response_attempt("POST", url, key, {}, body, std::nullopt,
                                                           /*refresh_on_401=*/true, /*allow_http11_retry=*/true);
  if (!answer) return local("the embedding request failed");
  // Numbers alone decide success; the HTTP status is used only in the reason below.
  if (auto numbers = embedding_numbers(answer->body); !numbers.empty()) return {std::move(numbers), std::nullopt};
  return local(fmt::format("the embedding service answered HTTP {} without numbers", answer->status));
}

}  // namespace vantor::media_generation
