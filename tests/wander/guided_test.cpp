/*
 * Exercises guided picking from raw text to finished answer: query text is normalised and cut into
 * terms, terms score the candidates, a seeded draw picks among the best, and a request is composed
 * into items plus a warning. The early tests call the helpers directly with literal values, while
 * the composition test runs the chain over an in-memory store and a catalog reader whose state
 * lives in a temporary home. Both the request test and the composition test build their requests
 * through the real reader, so its defaults and limits apply in both. Warnings are compared as
 * whole strings.
 */
#include "wander/guided.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/request.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "wander/enrichment.h"

namespace vantor::wander {
namespace {

TEST(WanderGuidedText, NormalisesAndExtractsTerms) {
  // Leading blanks disappear and the comma becomes one space, but the run "! " at the end leaves a
  // single space: the result is not trimmed on the right.
  EXPECT_EQ(normalize_guided_text("  Hello,世界! "), "hello 世界 ");
  // A four-character Chinese word gives itself, then its three two-character pieces, then its two
  // three-character pieces, in that order. "a" is too short to count, and "ab" adds only itself.
  EXPECT_EQ(extract_guided_terms({"咖啡拉花 a ab"}),
            (std::vector<std::string>{"咖啡拉花", "咖啡", "啡拉", "拉花", "咖啡拉", "啡拉花", "ab"}));
  // Length is counted in characters, not bytes: 咖 takes three bytes in UTF-8 and is still dropped
  // as a single character.
  EXPECT_TRUE(extract_guided_terms({"咖 x"}).empty());
  std::vector<std::string> terms;
  // The term is trimmed before the duplicate check, so " ab " and "ab" leave one entry.
  push_unique_guided_term(terms, " ab ");
  push_unique_guided_term(terms, "ab");
  push_unique_guided_term(terms, "a");
  EXPECT_EQ(terms, std::vector<std::string>{"ab"});
}

TEST(WanderGuidedText, ScoresTitleContentAndMeta) {
  Json item{{"title", "Coffee Art"}, {"content", "latte"}, {"meta", {{"k", "latte"}}}};
  EXPECT_DOUBLE_EQ(wander_guided_score(item, {}, " "), 0.0);
  // "latte" is not in the title, so the whole 7.75 comes from the content and the value inside
  // meta.
  EXPECT_DOUBLE_EQ(wander_guided_score(item, {"latte"}, "latte"), 5.0 + 2.0 + 0.75);
  // The lower-case terms match "Coffee Art", so letter case in the title does not matter.
  EXPECT_DOUBLE_EQ(wander_guided_score(item, {"coffee", "art"}, "coffee art"), 10.0 + 8.0);
  // "ar" matches inside "Art": a term need not be a whole word to score.
  EXPECT_DOUBLE_EQ(wander_guided_score(item, {"ar"}, "ar"), 4.0) << "a two-character query earns no bonus";
}

TEST(WanderGuidedDraw, NeverPicksBeyondTheThirtyBest) {
  std::vector<GuidedWanderCandidate> candidates;
  // Starting at 100 keeps every id at three digits, so comparing ids as strings follows their
  // numeric order. c100 to c129 score 100, and c130 to c139 score 0.
  for (int i = 0; i < 40; ++i) candidates.push_back({Json{{"id", "c" + std::to_string(100 + i)}}, i < 30 ? 100.0 : 0.0});
  for (std::uint64_t seed : {1ULL, 7ULL, 12345ULL}) {
    // A draw of 30 out of 40 must stay among the thirty high scorers for each of the seeds, so an
    // id of c130 or above means the cut-off was passed.
    auto picked = pick_weighted_guided_items(candidates, 30, seed);
    ASSERT_EQ(picked.size(), 30u);
    for (const Json& item : picked) EXPECT_LT(item["id"].get<std::string>(), "c130");
  }
  EXPECT_TRUE(pick_weighted_guided_items(candidates, 0, 1).empty());
}

// The request as the channel reads it.
GuidedWanderRequest request_of(const Json& payload) {
  auto request = read_guided_wander_request(payload);
  // EXPECT is needed here because a fatal ASSERT returns without a value, which a function
  // returning a request cannot do. After a refusal the caller goes on with a default request.
  EXPECT_TRUE(request) << payload.dump() << ": " << request.error();
  return request ? std::move(*request) : GuidedWanderRequest{};
}

TEST(WanderGuidedRequest, ReadsTheCountAndTrimsTheTextsRefusingWhatNoCallerSends) {
  // Null and negative counts fall back to 3, 0 is raised to 1, and 10 is cut to 6; a count within
  // the limits, such as 4, passes unchanged.
  for (const auto& [count, expected] : std::vector<std::pair<Json, std::size_t>>{
           {Json(nullptr), 3}, {Json(0), 1}, {Json(4), 4}, {Json(10), 6}, {Json(-1), 3}}) {
    EXPECT_EQ(request_of(Json{{"targetCount", count}}).target_count, expected) << count.dump();
  }
  // A text of blanks only becomes empty after trimming, and a null anchor counts as no anchor
  // rather than as a wrong type.
  const GuidedWanderRequest texts = request_of(Json{{"topic", " 咖啡 "}, {"seedText", "  "}, {"anchorItem", nullptr}});
  EXPECT_EQ(texts.topic, "咖啡");
  EXPECT_EQ(texts.seed_text, "");
  EXPECT_FALSE(texts.anchor_item);
  EXPECT_EQ(request_of(Json(nullptr)).target_count, 3u);

  // Values are not converted: the string "4" is refused as a count and 2.5 is not rounded. Each
  // message names the offending field, except for a payload that is an array, which is refused as
  // a whole.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"targetCount", "4"}}, record_io::request_wrong_type("targetCount", "整数")},
           {Json{{"targetCount", 2.5}}, record_io::request_wrong_type("targetCount", "整数")},
           {Json{{"anchorItem", "n1"}}, record_io::request_wrong_type("anchorItem", "对象")},
           {Json{{"topic", 5}}, record_io::request_wrong_type("topic", "文本")},
           {Json::array({"咖啡"}), record_io::request_not_an_object()},
       }) {
    auto request = read_guided_wander_request(payload);
    ASSERT_FALSE(request) << payload.dump();
    EXPECT_EQ(request.error().message(), error) << payload.dump();
  }
}

struct GuidedFixture {
  testing::TempHome home;
  // The initialiser reads home, so home must stay declared before state; members are initialised
  // in declaration order. The lambda supplies a store whose workspace lies inside the temporary
  // home.
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   return store;
                 }()};
};

TEST(WanderGuidedComposition, TargetsAnchorsExclusionsAndWarnings) {
  GuidedFixture f;
  store::AppStore store;
  // n1, n2 and used match the topic by title, and n3 does not. The history record added below then
  // takes used out of the offer, which separates exclusion by score from exclusion by recent use.
  for (std::string id : {"n1", "n2", "n3", "used"}) {
    store::KnowledgeNoteRecord note;
    note.id = id;
    note.title = id == "n3" ? "Other" : "咖啡 story " + id;
    store.knowledge_notes.push_back(note);
  }
  store.wander_history.push_back(store::WanderHistoryRecord{"h", R"([{"id":"used"},{"id":"anchor"}])", "{}", 1});
  WanderCatalogReader catalog(f.state);

  // Without topic, seed text or anchor nothing is picked, yet candidateCount is 3: the four notes
  // less the one named in the history.
  auto none = compose_guided_wander_items_for_state(catalog, store, request_of(Json::object()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["items"], Json::array());
  EXPECT_EQ((*none)["warning"], "只找到 0 条方向相关素材，请换一个主题或选择信息更完整的锚点笔记。");
  EXPECT_EQ((*none)["candidateCount"], 3);

  auto topic =
      compose_guided_wander_items_for_state(catalog, store, request_of(Json{{"topic", "咖啡"}, {"targetCount", 10}}));
  ASSERT_TRUE(topic) << topic.error();
  std::set<std::string> ids;
  for (const Json& item : (*topic)["items"]) ids.insert(item["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"n1", "n2"})) << "a score of 0 is never drawn, a used item never offered";
  EXPECT_EQ((*topic)["warning"], "只找到 2 条方向相关素材，请换一个主题或选择信息更完整的锚点笔记。");
  EXPECT_EQ((*topic)["query"], "咖啡");

  // The anchor's id also stands in the history record, yet it is returned first: recent use does
  // not remove an item the caller chose as anchor. With a target of 1 it fills the answer alone,
  // so there is no warning.
  Json anchor{{"id", "anchor"}, {"title", "咖啡"}};
  auto anchored =
      compose_guided_wander_items_for_state(catalog, store, request_of(Json{{"anchorItem", anchor}, {"targetCount", 1}}));
  ASSERT_TRUE(anchored) << anchored.error();
  ASSERT_EQ((*anchored)["items"].size(), 1u);
  EXPECT_EQ((*anchored)["items"][0]["id"], "anchor");
  EXPECT_EQ((*anchored)["items"][0]["readyForWander"], true);
  EXPECT_TRUE((*anchored)["warning"].is_null());

  // expected is the target after the reader's limits (0 becomes 1, -1 becomes 3). The warning must
  // appear exactly when fewer items than that come back.
  for (auto [count, expected] : {std::pair{Json(0), 1}, std::pair{Json(2), 2}, std::pair{Json(-1), 3}}) {
    auto picked = compose_guided_wander_items_for_state(
        catalog, store, request_of(Json{{"anchorItem", anchor}, {"targetCount", count}}));
    ASSERT_TRUE(picked);
    bool warned = !(*picked)["warning"].is_null();
    EXPECT_EQ(warned, (*picked)["items"].size() < static_cast<std::size_t>(expected)) << count.dump();
  }
}

}  // namespace
}  // namespace vantor::wander
