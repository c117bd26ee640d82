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
#include "record_io/request.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/knowledge_source_texts.h"

namespace vantor::commands::embeddings {
namespace {

// The requests as they come over the wire. "embedding:compute",
// "embedding:get-manuscript-cache" and "similarity:get-cache" also take their one text
// as the whole payload, and "embedding:get-sorted-sources" its embedding as a bare list.
struct ComputeRequest {
  std::optional<std::string> text;
};
struct ManuscriptCacheGetRequest {
  std::optional<std::string> file_path;
};
struct ManuscriptCacheSaveRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> content_hash;
  std::vector<double> embedding;
};
struct SortedSourcesRequest {
  std::vector<double> embedding;
};
struct SimilarityCacheGetRequest {
  std::optional<std::string> manuscript_id;
};
struct SimilarityCacheSaveRequest {
  std::optional<std::string> manuscript_id;
  std::optional<std::string> content_hash;
  std::optional<std::string> knowledge_version;
  std::vector<std::string> sorted_ids;  // as given
};

}  // namespace
}  // namespace vantor::commands::embeddings

namespace vantor {

namespace embedding_wire = commands::embeddings;

VANTOR_RECORD(embedding_wire::ComputeRequest, "EmbeddingComputeRequest", optional("text", &R::text));
VANTOR_RECORD(embedding_wire::ManuscriptCacheGetRequest, "ManuscriptCacheGetRequest",
    optional("filePath", &R::file_path));
VANTOR_RECORD(embedding_wire::ManuscriptCacheSaveRequest, "ManuscriptCacheSaveRequest",
    optional("filePath", &R::file_path), optional("contentHash", &R::content_hash),
    defaulted("embedding", &R::embedding));
VANTOR_RECORD(embedding_wire::SortedSourcesRequest, "SortedSourcesRequest",
    defaulted("embedding", &R::embedding));
VANTOR_RECORD(embedding_wire::SimilarityCacheGetRequest, "SimilarityCacheGetRequest",
    optional("manuscriptId", &R::manuscript_id));
VANTOR_RECORD(embedding_wire::SimilarityCacheSaveRequest, "SimilarityCacheSaveRequest",
    optional("manuscriptId", &R::manuscript_id), optional("contentHash", &R::content_hash),
    optional("knowledgeVersion", &R::knowledge_version), defaulted("sortedIds", &R::sorted_ids));

}  // namespace vantor

namespace vantor::commands::embeddings {

namespace {

const Json kSuccess = Json{{"success", true}};

// The request R; a payload that is not an object stands for the value of R's one key
// `key` (a bare text or list).
template <class R>
Result<R> read_embedding_request(const Json& payload, std::string_view key = {}) {
  if (!key.empty() && !payload.is_null() && !payload.is_object()) {
    Json keyed = Json::object();
    keyed[std::string(key)] = payload;
    return record_io::read_request<R>(keyed);
  }
  return record_io::read_request<R>(payload);
}

std::string given_or_empty(std::optional<std::string> text) {
  return normalize_optional_string(std::move(text)).value_or("");
}

ChannelOutcome compute_embedding(AppState& state, const std::string& text) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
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

ChannelOutcome get_manuscript_cache(const AppState& state, const std::string& file_path) {
  return ChannelOutcome::from(persistence::with_store(state, [&](const store::AppStore& store) {
    const auto found = std::ranges::find(store.embedding_cache, file_path, &store::EmbeddingCacheRecord::file_path);
    Json cached = found == store.embedding_cache.end() ? Json(nullptr) : record_io::to_value(*found);
    return Json{{"success", true}, {"cached", std::move(cached)}};
  }));
}

ChannelOutcome save_manuscript_cache(AppState& state, ManuscriptCacheSaveRequest request) {
  store::EmbeddingCacheRecord record{.file_path = given_or_empty(std::move(request.file_path)),
                              .content_hash = given_or_empty(std::move(request.content_hash)),
                              .embedding = std::move(request.embedding),
                              .updated_at = now_iso()};
  // Answered once the entry is on disk; a refused save leaves the cache as it was.
  return ChannelOutcome::from(
      persistence::saved_store_mut<&store::AppStore::embedding_cache>(state, [&](store::AppStore& store) -> Result<Json> {
        auto found = std::ranges::find(store.embedding_cache, record.file_path, &store::EmbeddingCacheRecord::file_path);
        if (found == store.embedding_cache.end()) {
          store.embedding_cache.push_back(std::move(record));
        } else {
          *found = std::move(record);
        }
        return kSuccess;
      }));
}

ChannelOutcome get_sorted_sources(AppState& state, const std::vector<double>& query) {
  struct Snapshot {
    Json settings;
    std::vector<workspace::loaders::KnowledgeSourceText> items;
  };
  // Only the copies are made under the store lock: one embedding request per item may
  // take long with a remote service, and every other channel needs the lock.
  auto snapshot = persistence::with_store(
      state, [](const store::AppStore& store) { return Snapshot{store.settings, workspace::loaders::knowledge_source_texts(store)}; });
  if (!snapshot) return ChannelOutcome::error(std::move(snapshot.error()));

  std::vector<std::pair<double, Json>> ranked;
  ranked.reserve(snapshot->items.size());
  for (workspace::loaders::KnowledgeSourceText& item : snapshot->items) {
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

ChannelOutcome get_similarity_cache(const AppState& state, const std::string& manuscript_id) {
  return ChannelOutcome::from(persistence::with_store(state, [&](const store::AppStore& store) {
    const auto found =
        std::ranges::find(store.similarity_cache, manuscript_id, &store::SimilarityCacheRecord::manuscript_id);
    Json cache = found == store.similarity_cache.end() ? Json(nullptr) : record_io::to_value(*found);
    return Json{{"success", true}, {"cache", std::move(cache)}, {"currentKnowledgeVersion", knowledge_version(store)}};
  }));
}

ChannelOutcome save_similarity_cache(AppState& state, SimilarityCacheSaveRequest request) {
  store::SimilarityCacheRecord record{.manuscript_id = given_or_empty(std::move(request.manuscript_id)),
                               .content_hash = given_or_empty(std::move(request.content_hash)),
                               .knowledge_version = given_or_empty(std::move(request.knowledge_version)),
                               .sorted_ids = std::move(request.sorted_ids),
                               .updated_at = now_iso()};
  // Answered once the entry is on disk; a refused save leaves the cache as it was.
  return ChannelOutcome::from(
      persistence::saved_store_mut<&store::AppStore::similarity_cache>(state, [&](store::AppStore& store) -> Result<Json> {
        auto found =
            std::ranges::find(store.similarity_cache, record.manuscript_id, &store::SimilarityCacheRecord::manuscript_id);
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
      persistence::with_store(state, [](const store::AppStore& store) { return Json(knowledge_version(store)); }));
}

}  // namespace

std::string knowledge_version(const store::AppStore& store) {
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
  // Each request read once, here; a refusal names the field and nothing is asked or saved.
  auto serve = [](auto request, auto&& operation) {
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return operation(std::move(*request));
  };
  if (channel == "embedding:compute") {
    return serve(read_embedding_request<ComputeRequest>(payload, "text"), [&](ComputeRequest r) {
      return compute_embedding(state, given_or_empty(std::move(r.text)));
    });
  }
  if (channel == "embedding:get-manuscript-cache") {
    return serve(read_embedding_request<ManuscriptCacheGetRequest>(payload, "filePath"),
                 [&](ManuscriptCacheGetRequest r) { return get_manuscript_cache(state, given_or_empty(std::move(r.file_path))); });
  }
  if (channel == "embedding:save-manuscript-cache") {
    return serve(read_embedding_request<ManuscriptCacheSaveRequest>(payload),
                 [&](ManuscriptCacheSaveRequest r) { return save_manuscript_cache(state, std::move(r)); });
  }
  if (channel == "embedding:get-sorted-sources") {
    return serve(read_embedding_request<SortedSourcesRequest>(payload, "embedding"),
                 [&](SortedSourcesRequest r) { return get_sorted_sources(state, r.embedding); });
  }
  if (channel == "similarity:get-cache") {
    return serve(read_embedding_request<SimilarityCacheGetRequest>(payload, "manuscriptId"),
                 [&](SimilarityCacheGetRequest r) {
                   return get_similarity_cache(state, given_or_empty(std::move(r.manuscript_id)));
                 });
  }
  if (channel == "similarity:save-cache") {
    return serve(read_embedding_request<SimilarityCacheSaveRequest>(payload),
                 [&](SimilarityCacheSaveRequest r) { return save_similarity_cache(state, std::move(r)); });
  }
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
