/*
 * Orders search hits by total score, after an optional HTTP rerank service has raised some of
 * them. The settings supply the service's endpoint; with one set, the hits are sorted, the best
 * are given snippets and sent, and the returned scores, matched by block id, are added as bonuses
 * before the final sort and cut. Snippets have to be filled before the request body is built,
 * because they are the text the service judges. A failed request or a status outside 200 to 299
 * leaves the scores alone, so the caller still gets an ordered list.
 */
#include "knowledge_index/block_rerank.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_json.h"
#include "persistence/store_access.h"

namespace vantor::knowledge_index::document_blocks {

namespace block_rerank_detail {

// Bounds both the snippet filling and the documents sent. The two must agree, or documents would
// go out whose snippets had not been filled.
constexpr std::size_t kRerankDocumentLimit = 80;
// Multiplies a score held to 0..1, so one answer adds between 0 and 24 points to a hit; a score of
// 0.5 adds 12.
constexpr double kRerankBonusWeight = 24;
constexpr std::uint64_t kDefaultTimeoutSeconds = 30;

// "rerank_timeout_seconds": an unsigned integer, or a text of decimal digits after an
// optional "+"; anything else keeps the default. Held to 5..120.
std::uint64_t timeout_seconds_from(const Json& settings) {
  std::uint64_t value = kDefaultTimeoutSeconds;
  auto field = payload_field(settings, "rerank_timeout_seconds");
  if (field && field->is_number_unsigned()) {
    value = field->get<std::uint64_t>();
  } else if (field && field->is_number_integer() && field->get<std::int64_t>() >= 0) {
    // The JSON library keeps a number built from a signed C++ integer as signed even when it is
    // positive, so 45 can arrive by this branch. A negative number fits no branch and leaves the
    // default of 30.
    value = static_cast<std::uint64_t>(field->get<std::int64_t>());
  } else if (field && field->is_string()) {
    std::string_view text = trim_text(field->get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A lone "+" is empty by now and so does not count as digits, which keeps the default.
    bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      std::uint64_t parsed = 0;
      bool overflow = false;
      for (char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 parsed so far, a next digit 5 still fits the 64-bit maximum, while 6
        // stops the loop.
        if (parsed > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        parsed = parsed * 10 + digit;
      }
      // A text too large for 64 bits keeps 30 rather than becoming 120, whereas "500" parses and
      // is held to 120 below.
      if (!overflow) value = parsed;
    }
  }
  return std::clamp<std::uint64_t>(value, 5, 120);
}

// Absent values become JSON null instead of a missing key, so each document sent has the same set
// of keys.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

template <typename T>
Json optional_number(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace block_rerank_detail

using namespace block_rerank_detail;

ExternalRerankConfig external_rerank_config(const Json& settings) {
  ExternalRerankConfig config;
  config.endpoint = payload_string(settings, "rerank_endpoint");
  // The second setting name is read only when the first yields nothing. With neither, the endpoint
  // stays empty and no request is made.
  if (!config.endpoint) config.endpoint = payload_string(settings, "cross_encoder_rerank_endpoint");
  config.api_key = payload_string(settings, "rerank_api_key");
  config.model = payload_string(settings, "rerank_model");
  config.timeout_seconds = timeout_seconds_from(settings);
  return config;
}

Json rerank_documents_for_hits(const std::vector<DocumentBlockHit>& hits) {
  Json documents = Json::array();
  // Takes hits from the front as they stand, so the caller must have sorted them and filled their
  // snippets first.
  const std::size_t count = std::min(hits.size(), kRerankDocumentLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& hit = hits[i];
    Json legal = Json::object();  // keys sorted, as the service expects them
    legal["authority"] = optional_text(hit.authority);
    legal["authorityLevel"] = optional_number(hit.authority_level);
    legal["documentType"] = optional_text(hit.document_type);
    legal["effectiveDate"] = optional_text(hit.effective_date);
    legal["expiryDate"] = optional_text(hit.expiry_date);
    legal["isSuperseded"] = hit.is_superseded;
    legal["jurisdiction"] = optional_text(hit.jurisdiction);
    documents.push_back(Json{{"blockId", hit.block_id},
                             {"legalMetadata", std::move(legal)},
                             {"page", optional_number(hit.page)},
                             {"path", hit.relative_path},
                             {"text", hit.snippet},
                             {"title", optional_text(hit.title)}});
  }
  return documents;
}

std::unordered_map<std::string, double> rerank_scores_from_answer(const Json& answer) {
  std::unordered_map<std::string, double> scores;
  if (!answer.is_object()) return scores;
  const Json* list = nullptr;
  // The first of these keys that is present decides, and the later ones are then not looked at. An
  // answer {"results": [{"block_id": "d#0", "relevance": 0.7}]} gives d#0 the score 0.7.
  for (const char* key : {"scores", "results", "data"}) {
    auto found = answer.find(key);
    if (found != answer.end()) {
      list = &*found;
      break;
    }
  }
  if (!list || !list->is_array()) return scores;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto id = element.find("blockId");
    if (id == element.end()) id = element.find("block_id");
    if (id == element.end() || !id->is_string()) continue;
    auto score = element.find("score");
    if (score == element.end()) score = element.find("relevance");
    if (score == element.end() || !score->is_number()) continue;
    // When the answer names a block twice, the later score replaces the earlier one.
    scores[id->get<std::string>()] = score->get<double>();
  }
  return scores;
}

void apply_rerank_scores(std::vector<DocumentBlockHit>& hits, const std::unordered_map<std::string, double>& scores) {
  for (auto& hit : hits) {
    auto found = scores.find(hit.block_id);
    if (found == scores.end()) continue;
    // A score of 1.7 counts as 1 and adds 24; -0.2 counts as 0 and adds nothing, though the hit
    // still gets the lane label. The bonus is added to the existing scores, so applying the same
    // answer twice would count it twice.
    const double bonus = std::min(1.0, std::max(0.0, found->second)) * kRerankBonusWeight;
    hit.rerank_score += bonus;
    hit.total_score += bonus;
    auto& lanes = hit.retrieval_lanes;
    if (std::find(lanes.begin(), lanes.end(), "external-rerank") == lanes.end()) lanes.emplace_back("external-rerank");
  }
}

namespace {

// The first `keep` hits of the order, best first, the others dropped. The places of the
// hits are sorted and each kept hit is then moved once: a hit is a large record to move
// around in a sort. Equal hits keep their places' order, as a stable sort keeps them.
void order_and_keep_hits(std::vector<DocumentBlockHit>& hits, std::size_t keep) {
  // The whole order is settled before any hit is moved, because the keys are read from the hits
  // themselves. Places are 32-bit, so the number of hits must fit in that.
  const std::vector<std::uint32_t> order = places_in_hit_order(hits.size(), keep, [&hits](std::uint32_t place) {
    const DocumentBlockHit& hit = hits[place];
    return HitOrderKey{hit.total_score, hit.lexical_score, hit.relative_path, hit.block_index};
  });
  std::vector<DocumentBlockHit> ordered;
  ordered.reserve(order.size());
  // Leaves a moved-from hit behind, so a place may occur only once in `order`; the old vector is
  // replaced right after.
  for (const std::uint32_t place : order) ordered.push_back(std::move(hits[place]));
  hits = std::move(ordered);
}

}  // namespace

void order_hits(std::vector<DocumentBlockHit>& hits) { order_and_keep_hits(hits, hits.size()); }

ExternalRerankConfig configured_rerank(const AppState& state) {
  // Only the few settings of the service are read under the store lock; the request runs
  // after.
  auto read_config =
      persistence::with_store(state, [](const store::AppStore& store) { return external_rerank_config(store.settings); });
  // A store that cannot be read gives a default-built config instead of passing the error on.
  return read_config ? std::move(*read_config) : ExternalRerankConfig{};
}

std::vector<DocumentBlockHit> rerank_and_order_hits(const AppState& state, const std::string& query,
                                                    std::vector<DocumentBlockHit> hits, std::size_t limit,
                                                    const SnippetFiller& fill_snippets,
                                                    const std::function<void()>& before_request) {
  return rerank_and_order_hits(configured_rerank(state), query, std::move(hits), limit, fill_snippets,
                               before_request);
}

std::vector<DocumentBlockHit> rerank_and_order_hits(const ExternalRerankConfig& config, const std::string& query,
                                                    std::vector<DocumentBlockHit> hits, std::size_t limit,
                                                    const SnippetFiller& fill_snippets,
                                                    const std::function<void()>& before_request) {
  if (config.endpoint && !hits.empty()) {
    // The service sees the best hits of the ranking so far, not an arbitrary 80.
    order_hits(hits);
    if (fill_snippets) fill_snippets(std::span(hits).first(std::min(hits.size(), kRerankDocumentLimit)));
    Json body = {{"candidates", rerank_documents_for_hits(hits)},
                 {"model", config.model ? Json(*config.model) : Json(nullptr)},
                 {"query", query}};
    // Called only when a request is about to go out, with the body already built; without an
    // endpoint or hits it is not called.
    if (before_request) before_request();
    auto answer = http_utils::run_curl_json_response_attempt("POST", *config.endpoint, config.api_key, {}, body,
                                                             config.timeout_seconds, true, true);
    if (answer && answer->status >= 200 && answer->status <= 299) {
      apply_rerank_scores(hits, rerank_scores_from_answer(answer->body));
    }
  }
  // Sorted again because bonuses change the totals. With a limit of 10, a hit in 50th place with
  // 60 points can reach 84 and enter the result.
  order_and_keep_hits(hits, limit);
  // Covers kept hits that were not filled above, such as all of them when no service is set. Hits
  // already sent are passed again, so the filler must cope with seeing a hit twice.
  if (fill_snippets) fill_snippets(hits);
  return hits;
}

}  // namespace vantor::knowledge_index::document_blocks
