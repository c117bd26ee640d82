#include "commands/embeddings/embeddings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "persistence/saved_store_change.h"
#include "logging/logging.h"
#include "media_generation/embeddings.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/knowledge_source_texts.h"

namespace vantor::commands::embeddings {

namespace {

const Json kSuccess = Json{{"success", true}};

// The payload itself when it is a non-blank JSON string (trimmed), else the named text
// field; a missing text is the empty text.
std::string text_or_field(const Json& payload, std::string_view key) {
  if (auto text = payload_value_as_string(payload)) return std::move(*text);
  return payload_string(payload, key).value_or("");
}

std::string text_field(const Json& payload, std::string_view key) { return payload_string(payload, key).value_or(""); }

// The number elements of an array, in order; anything else gives an empty list.
std::vector<double> number_list(const Json* value) {
  std::vector<double> numbers;
  if (!value || !value->is_array()) return numbers;
  for (const Json& element : *value) {
    if (element.is_number()) numbers.push_back(element.get<double>());
  }
  return numbers;
}

// The string elements of an array, in order and unchanged; anything else gives an
// empty list.
std::vector<std::string> text_list(const Json* value) {
  std::vector<std::string> texts;
  if (!value || !value->is_array()) return texts;
  for (const Json& element : *value) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

ChannelOutcome compute_embedding(AppState& state, const Json& payload) {
  const std::string text = text_or_field(payload, "text");
  auto settings = persistence::with_store(state, [](const AppStore& store) { return store.settings; });
  if (!settings) return ChannelOutcome::error(std::move(settings.error()));
  // The request runs without the store lock: a slow service must not hold up others.
  media_generation::EmbeddingOutcome outcome = media_generation::compute_embedding_outcome(*settings, text);
  Json answer{{"success", true}, {"embedding", std::move(outcome.values)}};
  if (outcome.fallback_reason) {
    // The offline vector is not comparable with the service's vectors, so the front end
    // is told, and the log says why (never with the key or the endpoint).
    logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn, "embedding",
                              "embedding.fallback", "the offline embedding stood in for the embedding service",
                              Json{{"reason", *outcome.fallback_reason}});
    answer["fallback"] = true;
  }
  return ChannelOutcome::value(std::move(answer));
}

ChannelOutcome get_manuscript_cache(const AppState& state, const Json& payload) {
  const std::string file_path = text_or_field(payload, "filePath");
  return ChannelOutcome::from(persistence::with_store(state, [&](const AppStore& store) {
    const auto found = std::ranges::find(store.embedding_cache, file_path, &EmbeddingCacheRecord::file_path);
    Json cached = found == store.embedding_cache.end() ? Json(nullptr) : record_io::to_value(*found);
    return Json{{"success", true}, {"cached", std::move(cached)}};
  }));
}

ChannelOutcome save_manuscript_cache(AppState& state, const Json& payload) {
  EmbeddingCacheRecord record{.file_path = text_field(payload, "filePath"),
                              .content_hash = text_field(payload, "contentHash"),
                              .embedding = number_list(json_member(&payload, "embedding")),
                              .updated_at = now_iso()};
  // Answered once the entry is on disk; a refused save leaves the cache as it was.
  return ChannelOutcome::from(
      persistence::saved_store_mut<&AppStore::embedding_cache>(state, [&](AppStore& store) -> Result<Json> {
        auto found = std::ranges::find(store.embedding_cache, record.file_path, &EmbeddingCacheRecord::file_path);
        if (found == store.embedding_cache.end()) {
          store.embedding_cache.push_back(std::move(record));
        } else {
          *found = std::move(record);
        }
        return kSuccess;
      }));
}

ChannelOutcome get_sorted_sources(AppState& state, const Json& payload) {
  const std::vector<double> query =
      number_list(payload.is_array() ? &payload : json_member(&payload, "embedding"));
  struct Snapshot {
    Json settings;
    std::vector<KnowledgeSourceText> items;
  };
  // Only the copies are made under the store lock: one embedding request per item may
  // take long with a remote service, and every other channel needs the lock.
  auto snapshot = persistence::with_store(
      state, [](const AppStore& store) { return Snapshot{store.settings, knowledge_source_texts(store)}; });
  if (!snapshot) return ChannelOutcome::error(std::move(snapshot.error()));

  std::vector<std::pair<double, Json>> ranked;
  ranked.reserve(snapshot->items.size());
  for (KnowledgeSourceText& item : snapshot->items) {
    const double score =
        similarity_score(query, media_generation::compute_embedding_with_settings(snapshot->settings, item.text));
    ranked.emplace_back(score, Json{{"meta", std::move(item.meta)}, {"score", score}, {"sourceId", std::move(item.id)}});
  }
  // Stable: equal scores keep the order notes, videos, document sources.
  std::ranges::stable_sort(ranked, std::ranges::greater{}, &std::pair<double, Json>::first);
  Json sorted = Json::array();
  for (auto& entry : ranked) sorted.push_back(std::move(entry.second));
  return ChannelOutcome::value(Json{{"success", true}, {"sorted", std::move(sorted)}});
}

ChannelOutcome get_similarity_cache(const AppState& state, const Json& payload) {
  const std::string manuscript_id = text_or_field(payload, "manuscriptId");
  return ChannelOutcome::from(persistence::with_store(state, [&](const AppStore& store) {
    const auto found =
        std::ranges::find(store.similarity_cache, manuscript_id, &SimilarityCacheRecord::manuscript_id);
    Json cache = found == store.similarity_cache.end() ? Json(nullptr) : record_io::to_value(*found);
    return Json{{"success", true}, {"cache", std::move(cache)}, {"currentKnowledgeVersion", knowledge_version(store)}};
  }));
}

ChannelOutcome save_similarity_cache(AppState& state, const Json& payload) {
  SimilarityCacheRecord record{.manuscript_id = text_field(payload, "manuscriptId"),
                               .content_hash = text_field(payload, "contentHash"),
                               .knowledge_version = text_field(payload, "knowledgeVersion"),
                               .sorted_ids = text_list(json_member(&payload, "sortedIds")),
                               .updated_at = now_iso()};
  // Answered once the entry is on disk; a refused save leaves the cache as it was.
  return ChannelOutcome::from(
      persistence::saved_store_mut<&AppStore::similarity_cache>(state, [&](AppStore& store) -> Result<Json> {
        auto found =
            std::ranges::find(store.similarity_cache, record.manuscript_id, &SimilarityCacheRecord::manuscript_id);
        if (found == store.similarity_cache.end()) {
          store.similarity_cache.push_back(std::move(record));
        } else {
          *found = std::move(record);
        }
        return kSuccess;
      }));
}

ChannelOutcome get_knowledge_version(const AppState& state) {
  return ChannelOutcome::from(
      persistence::with_store(state, [](const AppStore& store) { return Json(knowledge_version(store)); }));
}

}  // namespace

std::string knowledge_version(const AppStore& store) {
  return fmt::format("{}:{}:{}:{}", store.knowledge_notes.size(), store.knowledge_authors.size(),
                     store.youtube_videos.size(), store.document_sources.size());
}

double similarity_score(const std::vector<double>& left, const std::vector<double>& right) {
  const std::size_t n = std::min(left.size(), right.size());
  double dot = 0.0, left_squares = 0.0, right_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += left[i] * right[i];
    left_squares += left[i] * left[i];
    right_squares += right[i] * right[i];
  }
  if (n == 0 || left_squares == 0.0 || right_squares == 0.0) return 0.0;
  return dot / (std::sqrt(left_squares) * std::sqrt(right_squares));
}

ChannelOutcome handle_embeddings_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "embedding:compute") return compute_embedding(state, payload);
  if (channel == "embedding:get-manuscript-cache") return get_manuscript_cache(state, payload);
  if (channel == "embedding:save-manuscript-cache") return save_manuscript_cache(state, payload);
  if (channel == "embedding:get-sorted-sources") return get_sorted_sources(state, payload);
  if (channel == "similarity:get-cache") return get_similarity_cache(state, payload);
  if (channel == "similarity:save-cache") return save_similarity_cache(state, payload);
  if (channel == "similarity:get-knowledge-version") return get_knowledge_version(state);
  if (channel == "indexing:get-stats") return ChannelOutcome::value(workspace::default_indexing_stats());
  // The indexing queue these names belonged to no longer exists: the knowledge index
  // keeps itself fresh, so they are acknowledged and change nothing.
  if (channel == "indexing:clear-queue" || channel == "indexing:remove-item" || channel == "indexing:rebuild-all" ||
      channel == "indexing:rebuild-advisor") {
    return ChannelOutcome::value(kSuccess);
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::embeddings
