/*
 * Turns a topic, a seed text or an anchor item into a short list of related items. The payload is
 * read into a wire record of optional fields, then settled into a request with defaults and
 * limits. Composing the answer joins the request texts into one query, cuts them into terms,
 * scores the stored candidates on both and draws from those above a threshold. When that draw
 * falls short, a second one takes from the weaker matches. Term extraction and scoring share one
 * normalization, because matching is plain substring search and both sides need the same form.
 */
#include "wander/guided.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "wander/enrichment.h"
#include "wander/history.h"
#include "wander/random_pick.h"

namespace vantor::wander {

namespace {

// Checked after terms are added, so the list can end one above it: with 79 terms listed, a new
// three-ideograph token makes 80 and its first pair 81 before the check returns.
constexpr std::size_t kGuidedTermLimit = 80;
constexpr std::size_t kGuidedDrawPool = 30;
constexpr std::size_t kGuidedMaxTarget = 6;
constexpr std::size_t kRecentRunsExcluded = 5;

// The code points of a text; each byte of an invalid sequence stands for itself.
std::vector<char32_t> guided_code_points(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &point);
    // Stepping one byte keeps the loop moving past bad input. A stray byte 0xE9 becomes U+00E9 and
    // is written out again as two bytes.
    if (length <= 0) {
      points.push_back(static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    points.push_back(static_cast<char32_t>(point));
    at += static_cast<std::size_t>(length);
  }
  return points;
}

void append_guided_code_point(std::string& out, char32_t point) {
  utf8proc_uint8_t buffer[4];
  auto written = utf8proc_encode_char(static_cast<utf8proc_int32_t>(point), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
}

// The caller must keep from + count within points.size(); nothing is checked here.
std::string guided_text_of(const std::vector<char32_t>& points, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t index = from; index < from + count; ++index) append_guided_code_point(out, points[index]);
  return out;
}

bool is_cjk_ideograph(char32_t point) { return point >= 0x4E00 && point <= 0x9FFF; }

std::string guided_member_text(const Json& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Trimmed the same way as the ids from recent_wander_excluded_ids, so the two can be compared
// directly. A missing or non-string id gives an empty text, which drops a candidate from the
// selection.
std::string guided_trimmed_id(const Json& item) { return std::string(trim_text(guided_member_text(item, "id"))); }

// Removing the plain blank is enough for normalized text, where every other separator has already
// become one.
std::string without_blanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// Copies the items, so a seed can be computed from them while the candidates themselves are moved
// into the draw.
std::vector<Json> items_of(const std::vector<GuidedWanderCandidate>& candidates) {
  std::vector<Json> items;
  items.reserve(candidates.size());
  for (const GuidedWanderCandidate& candidate : candidates) items.push_back(candidate.item);
  return items;
}

struct GuidedWanderWire {
  std::optional<record_io::JsonObject> anchor_item;
  std::optional<std::string> topic;
  std::optional<std::string> seed_text;
  // Signed, so that a negative count can be read and told apart from 0.
  std::optional<std::int64_t> target_count;
};

}  // namespace

}  // namespace vantor::wander

namespace vantor {

VANTOR_RECORD(wander::GuidedWanderWire, "GuidedWanderRequest",
    optional("anchorItem", &R::anchor_item), optional("topic", &R::topic),
    optional("seedText", &R::seed_text), optional("targetCount", &R::target_count));

}  // namespace vantor

namespace vantor::wander {

Result<GuidedWanderRequest> read_guided_wander_request(const Json& payload) {
  auto wire = record_io::read_request<GuidedWanderWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  GuidedWanderRequest request;
  if (wire->anchor_item) request.anchor_item = std::move(wire->anchor_item->value);
  request.topic = normalize_optional_string(std::move(wire->topic)).value_or("");
  request.seed_text = normalize_optional_string(std::move(wire->seed_text)).value_or("");
  // A negative count leaves the default of 3 in place. Clamping happens before the cast to the
  // unsigned type: 0 gives 1 and 9 gives 6.
  if (wire->target_count && *wire->target_count >= 0) {
    request.target_count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(*wire->target_count, 1, static_cast<std::int64_t>(kGuidedMaxTarget)));
  }
  return request;
}

// Trimming comes before the replacement, so punctuation at the ends leaves blanks behind: "Hi!"
// becomes "hi " with one trailing blank.
std::string normalize_guided_text(std::string_view text) {
  std::string out;
  for (char32_t point : guided_code_points(trim_text(text))) {
    char32_t lowered = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(point)));
    if (is_unicode_letter_or_number(lowered) || is_cjk_ideograph(lowered)) {
      append_guided_code_point(out, lowered);
    } else {
      out += ' ';
    }
  }
  return out;
}

void push_unique_guided_term(std::vector<std::string>& terms, std::string_view term) {
  std::string_view trimmed = trim_text(term);
  // Counts characters, not bytes: a lone "é" gets past the byte-size test in extract_guided_terms
  // but is refused here.
  if (char_count(trimmed) < 2) return;
  if (std::find(terms.begin(), terms.end(), trimmed) != terms.end()) return;
  terms.emplace_back(trimmed);
}

// Earlier sources fill the list first, so their terms survive when the limit cuts it. A token with
// ideographs is kept whole and also cut into overlapping pairs and triples, since such text has no
// blanks between words: "春天摄影" gives itself, then 春天, 天摄, 摄影, 春天摄 and 天摄影.
std::vector<std::string> extract_guided_terms(const std::vector<std::string>& sources) {
  std::vector<std::string> terms;
  for (const std::string& source : sources) {
    // Must stay alive through the inner loop, because the tokens are views into it.
    std::string normalized = normalize_guided_text(source);
    for (std::string_view token : split_unicode_white_space(normalized)) {
      std::vector<char32_t> points = guided_code_points(token);
      // One ideograph is enough for the whole token to be cut, so "ai绘画" also yields "ai" and
      // "i绘".
      if (std::any_of(points.begin(), points.end(), is_cjk_ideograph)) {
        if (points.size() >= 2) {
          push_unique_guided_term(terms, token);
          for (std::size_t width : {std::size_t{2}, std::size_t{3}}) {
            // A token of two characters stops before the triples; its only pair equals the token
            // and is refused as a duplicate.
            if (points.size() < width) break;
            for (std::size_t start = 0; start + width <= points.size(); ++start) {
              push_unique_guided_term(terms, guided_text_of(points, start, width));
              if (terms.size() >= kGuidedTermLimit) return terms;
            }
          }
        }
      } else if (token.size() > 1) {
        push_unique_guided_term(terms, token);
      }
      if (terms.size() >= kGuidedTermLimit) return terms;
    }
  }
  return terms;
}

// Each term counts once per field however often it occurs, and it may match inside a longer word.
// With the query "spring photo", the title "Spring photo tips", no content and no meta, the score
// is 10 for the query plus 4 for each of the two terms, 18 in all.
double wander_guided_score(const Json& item, const std::vector<std::string>& terms, std::string_view query) {
  if (terms.empty() && trim_text(query).empty()) return 0.0;
  std::string title = normalize_guided_text(guided_member_text(item, "title"));
  std::string content = normalize_guided_text(guided_member_text(item, "content"));
  std::string meta_text = "{}";
  if (item.is_object()) {
    // The whole object is dumped, so member names are searched along with their values.
    if (auto meta = item.find("meta"); meta != item.end()) meta_text = dump_compact(*meta);
  }
  std::string meta = normalize_guided_text(meta_text);

  // The pieces are views into the normalized text, which must outlive the loop.
  const std::string normalized_query = normalize_guided_text(query);
  std::string compact_query;
  for (std::string_view piece : split_unicode_white_space(normalized_query)) compact_query += piece;

  double score = 0.0;
  // Query and fields are compared without blanks, so differences in spacing or punctuation do not
  // matter. The query must occur in one piece, and one under three characters earns no bonus.
  if (char_count(compact_query) >= 3) {
    if (without_blanks(title).find(compact_query) != std::string::npos) score += 10.0;
    if (without_blanks(content).find(compact_query) != std::string::npos) score += 5.0;
  }
  for (const std::string& term : terms) {
    if (title.find(term) != std::string::npos) score += 4.0;
    if (content.find(term) != std::string::npos) score += 2.0;
    if (meta.find(term) != std::string::npos) score += 0.75;
  }
  return score;
}

// Draws without replacement: a chosen item leaves the pool together with its weight, and the total
// is summed again for the next draw. Fewer than `count` items come back when the candidates run
// out.
std::vector<Json> pick_weighted_guided_items(std::vector<GuidedWanderCandidate> candidates, std::size_t count,
                                             std::uint64_t seed) {
  std::vector<Json> picked;
  if (candidates.empty() || count == 0) return picked;
  // Equal scores are ordered by id, so candidates with different ids reach the cut below in the
  // same order however they were passed in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const GuidedWanderCandidate& a, const GuidedWanderCandidate& b) {
                     if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score) return a.score > b.score;
                     return guided_trimmed_id(a.item) < guided_trimmed_id(b.item);
                   });
  if (candidates.size() > kGuidedDrawPool) candidates.resize(kGuidedDrawPool);
  std::vector<double> weights;
  for (const GuidedWanderCandidate& candidate : candidates) {
    // The floor gives a candidate with a zero score a small chance. NaN needs its own test because
    // `NaN < 0.1` is false.
    weights.push_back(candidate.score < 0.1 || std::isnan(candidate.score) ? 0.1 : candidate.score);
  }
  std::uint64_t state = wander_generator_step(seed);
  while (picked.size() < count && !candidates.empty()) {
    double total = 0.0;
    for (double weight : weights) total += weight;
    total = std::max(total, 0.1);
    state = wander_generator_step(state);
    // Scales the 64-bit state to a point between 0 and total; the loop below finds the weight it
    // falls on. With weights 6, 3 and 1, r = 7 passes the first, leaving 1, and stops at the
    // second.
    double r = static_cast<double>(state) * std::ldexp(1.0, -64) * total;
    std::size_t chosen = 0;
    bool found = false;
    for (std::size_t index = 0; index < weights.size(); ++index) {
      if (weights[index] >= r) {
        chosen = index;
        found = true;
        break;
      }
      r -= weights[index];
    }
    // Rounding in the subtractions can leave r just above the last weight; the draw then goes to
    // the best-scored item left.
    if (!found) chosen = 0;
    picked.push_back(std::move(candidates[chosen].item));
    // Both vectors lose the same index, because weights[i] must go on belonging to candidates[i].
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
    weights.erase(weights.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return picked;
}

Result<Json> compose_guided_wander_items_for_state(WanderCatalogReader& catalog, const store::AppStore& store,
                                                   const GuidedWanderRequest& request) {
  std::optional<Json> anchor;
  if (request.anchor_item) {
    auto enriched = enrich_wander_item_for_index(catalog, *request.anchor_item);
    if (!enriched) return fail(enriched.error());
    anchor = std::move(*enriched);
  }
  std::vector<Json> candidates = collect_wander_candidate_items(store);
  for (Json& candidate : candidates) {
    auto enriched = enrich_wander_item_for_index(catalog, std::move(candidate));
    if (!enriched) return fail(enriched.error());
    candidate = std::move(*enriched);
  }

  const std::size_t target = request.target_count;
  // Empty without an anchor and also for an anchor without a usable id. Such an anchor still takes
  // a place in the answer, but gets the higher threshold below.
  std::string anchor_id = anchor ? guided_trimmed_id(*anchor) : std::string();

  std::vector<std::string> sources{request.topic, request.seed_text};
  if (anchor) {
    sources.push_back(guided_member_text(*anchor, "title"));
    sources.emplace_back(take_chars(guided_member_text(*anchor, "content"), 400));
  }
  std::string query;
  for (const std::string& source : sources) {
    std::string_view trimmed = trim_text(source);
    if (trimmed.empty()) continue;
    if (!query.empty()) query += ' ';
    query += trimmed;
  }
  std::vector<std::string> terms = extract_guided_terms(sources);
  std::set<std::string> excluded = recent_wander_excluded_ids(store, kRecentRunsExcluded);

  std::vector<GuidedWanderCandidate> scored;
  for (Json& candidate : candidates) {
    std::string id = guided_trimmed_id(candidate);
    if (id.empty() || (!anchor_id.empty() && id == anchor_id) || excluded.contains(id)) continue;
    double score = wander_guided_score(candidate, terms, query);
    scored.push_back(GuidedWanderCandidate{std::move(candidate), score});
  }
  // 4.0 asks for at least one title hit or two content hits; 0.75 is met by a single meta hit.
  double threshold = anchor_id.empty() ? 4.0 : 0.75;
  std::vector<GuidedWanderCandidate> matched;
  for (const GuidedWanderCandidate& candidate : scored) {
    // Copied, not moved, because `scored` is needed again for the seed, the second draw and the
    // count.
    if (candidate.score >= threshold) matched.push_back(candidate);
  }
  // The anchor fills one place: a target of 3 leaves 2 to draw, a target of 1 none. The inner test
  // keeps the unsigned subtraction from wrapping at 0.
  std::size_t need = anchor ? (target > 0 ? target - 1 : 0) : target;
  std::vector<Json> all_items = items_of(scored);
  std::vector<Json> picked = pick_weighted_guided_items(std::move(matched), need, wander_shuffle_seed(all_items, all_items.size()));
  if (picked.size() < need) {
    std::set<std::string> chosen;
    for (const Json& item : picked) chosen.insert(guided_trimmed_id(item));
    std::vector<GuidedWanderCandidate> pool;
    for (const GuidedWanderCandidate& candidate : scored) {
      // Accepts any positive score, but never an id already picked. With the 0.75 threshold this
      // adds nothing, since 0.75 is also the smallest positive score.
      if (candidate.score > 0 && !chosen.contains(guided_trimmed_id(candidate.item))) pool.push_back(candidate);
    }
    std::vector<Json> pool_items = items_of(pool);
    std::vector<Json> more = pick_weighted_guided_items(std::move(pool), need - picked.size(),
                                                        wander_shuffle_seed(pool_items, pool_items.size()));
    for (Json& item : more) picked.push_back(std::move(item));
  }

  Json items = Json::array();
  if (anchor) items.push_back(std::move(*anchor));
  for (Json& item : picked) items.push_back(std::move(item));
  Json warning = nullptr;
  // The anchor counts here: with a target of 3, an anchor and one match give a warning that names
  // 2. Otherwise the warning stays null.
  if (items.size() < target) {
    warning = fmt::format("只找到 {} 条方向相关素材，请换一个主题或选择信息更完整的锚点笔记。", items.size());
  }
  // candidateCount covers the candidates left after the id and history exclusions, including those
  // that scored 0.
  return Json{{"items", std::move(items)},
              {"warning", std::move(warning)},
              {"query", std::move(query)},
              {"candidateCount", scored.size()}};
}

}  // namespace vantor::wander
