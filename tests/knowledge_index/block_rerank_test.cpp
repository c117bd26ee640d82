/*
 * Checks the rerank step of block search, from reading its settings to the final order of the
 * hits. The first tests call the single steps directly: config, answer parsing, bonus, ordering
 * and the candidate list sent out. The OutsideRerank tests run whole searches against a local stub
 * service: a test sets the status, answer or delay, calls use_service to put the endpoint into the
 * store's settings, then searches. A search made before use_service gives the plain result to
 * compare with.
 */
#include "knowledge_index/block_rerank.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/glob.h"
#include "knowledge_index/catalog_fixture.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/hybrid.h"
#include "persistence/store_access.h"
#include "support/stub_server.h"

namespace vantor::knowledge_index::document_blocks::rerank_test {
namespace {

using catalog_testing::CatalogWorld;
using namespace std::chrono_literals;

DocumentBlockHit hit(const std::string& id, double total, double lexical = 0, const std::string& path = "a.md",
                     std::int64_t index = 0) {
  DocumentBlockHit h;
  h.block_id = id;
  h.total_score = total;
  h.lexical_score = lexical;
  h.relative_path = path;
  h.block_index = index;
  h.snippet = "snippet of " + id;
  return h;
}

std::vector<std::string> ids(const std::vector<DocumentBlockHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.block_id);
  return out;
}

TEST(RerankConfig, EndpointsAndTimeoutsFromSettings) {
  // A blank endpoint falls through to the second key, values are trimmed and an empty API key
  // counts as none. Without a timeout setting the value is 30 seconds.
  auto config = external_rerank_config(Json{{"rerank_endpoint", "   "},
                                            {"cross_encoder_rerank_endpoint", " http://x/rerank "},
                                            {"rerank_api_key", ""},
                                            {"rerank_model", " m1 "}});
  EXPECT_EQ(config.endpoint, "http://x/rerank");
  EXPECT_EQ(config.api_key, std::nullopt);
  EXPECT_EQ(config.model, "m1");
  EXPECT_EQ(config.timeout_seconds, 30u);
  EXPECT_EQ(external_rerank_config(Json(nullptr)).endpoint, std::nullopt);

  // Whole numbers, also as padded or signed text, are held between 5 and 120: 0 becomes 5 and 500
  // becomes 120. A negative, fractional, overflowing or non-numeric value is replaced by the
  // default instead, so -3 gives 30 and not 5.
  const std::vector<std::pair<Json, std::uint64_t>> timeouts = {
      {"+45", 45}, {" 60 ", 60}, {0, 5}, {500, 120}, {-3, 30}, {45.5, 30}, {"abc", 30},
      {"99999999999999999999999", 30}, {true, 30}, {Json::array(), 30}};
  for (const auto& [value, expected] : timeouts) {
    EXPECT_EQ(external_rerank_config(Json{{"rerank_timeout_seconds", value}}).timeout_seconds, expected) << value;
  }
}

TEST(RerankAnswer, OnlyTheFirstPresentListKeyAndWellShapedElementsCount) {
  // The scores key is present but not a list, and the usable results list after it is not tried.
  EXPECT_TRUE(rerank_scores_from_answer(Json::parse(R"({"scores":{},"results":[{"blockId":"a","score":1}]})")).empty());
  EXPECT_TRUE(rerank_scores_from_answer(Json::parse(R"({"data":[]})")).empty());
  EXPECT_TRUE(rerank_scores_from_answer(Json::parse(R"([1,2])")).empty());
  // blockId is read first, and the number 7 there drops the element even though block_id holds
  // text. The text score drops c, relevance serves as the score of b, and the later entry for d
  // wins with 2. Nothing is clamped at this stage.
  auto scores = rerank_scores_from_answer(Json::parse(
      R"({"results":[{"blockId":7,"block_id":"skipped","score":1},{"block_id":"b","relevance":0.25},
          {"blockId":"c","score":"high"},{"blockId":"d","score":0.1},{"blockId":"d","score":2}]})"));
  EXPECT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores.at("b"), 0.25);
  EXPECT_EQ(scores.at("d"), 2);
}

TEST(RerankApply, BonusIsTheClampedScoreTimes24AndMarksTheLane) {
  std::vector<DocumentBlockHit> hits = {hit("high", 1), hit("low", 1), hit("half", 1), hit("unnamed", 1)};
  hits[0].retrieval_lanes = {"lexical"};
  // Scores are held to 0..1 before the factor: 1.7 counts as 1 and adds 24, -0.3 counts as 0 and
  // adds nothing, 0.5 adds 12. A scored hit gets the lane even when its bonus is 0, and a hit
  // without a score is left alone.
  apply_rerank_scores(hits, {{"high", 1.7}, {"low", -0.3}, {"half", 0.5}});
  apply_rerank_scores(hits, {{"high", 0}});  // a second pass does not repeat the lane
  EXPECT_EQ(hits[0].total_score, 25);
  // The second pass added 0, so bonuses add up; a later score does not replace the earlier one.
  EXPECT_EQ(hits[0].rerank_score, 24);
  EXPECT_EQ(hits[0].retrieval_lanes, (std::vector<std::string>{"lexical", "external-rerank"}));
  EXPECT_EQ(hits[1].total_score, 1);
  EXPECT_EQ(hits[1].retrieval_lanes, (std::vector<std::string>{"external-rerank"}));
  EXPECT_EQ(hits[2].total_score, 13);
  EXPECT_TRUE(hits[3].retrieval_lanes.empty());
}

TEST(RerankOrder, TotalThenLexicalThenPathThenIndex) {
  // lex goes ahead of a, b1 and b2 by its lexical score in spite of its path. a beats b1 by path
  // although its index is 9, and b1 beats b2 by index.
  std::vector<DocumentBlockHit> hits = {hit("b2", 5, 1, "b.md", 2), hit("a", 5, 1, "a.md", 9), hit("top", 9),
                                        hit("b1", 5, 1, "b.md", 1), hit("lex", 5, 3, "z.md")};
  order_hits(hits);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"top", "lex", "a", "b1", "b2"}));
}

// A search cut to fewer hits keeps the first hits of the whole order, ties included:
// blocks of equal texts in several files, written in no order of theirs.
TEST(RerankOrder, ASmallerLimitKeepsTheFirstHitsOfTheWholeOrder) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  const std::vector<std::string> paths = {"c.md", "a.md", "b.md", "a.md", "c.md", "b.md", "d.md", "a.md"};
  const std::vector<std::string> texts = {"合同法", "合同法 合同法", "合同法"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    DocumentBlockRecord b;
    b.block_id = "k" + std::to_string(i);
    b.document_id = "s:" + paths[i];
    b.source_id = "s";
    b.relative_path = paths[i];
    // Runs from 7 down to 0, against the order of writing. i is unsigned, so a ninth path would
    // wrap the subtraction.
    b.block_index = static_cast<std::int64_t>(7 - i);
    b.block_type = "paragraph";
    // Five blocks hold the phrase once and three hold it twice, so scores can tie and path and
    // index decide. k1 and k7 share both text and a.md; on a tie k7 with index 0 goes before k1
    // with index 6.
    b.text = texts[i % texts.size()];
    b.normalized_text = normalize_text(b.text);
    blocks.push_back(std::move(b));
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  const auto pattern = *GlobPattern::compile("**");
  auto whole = search_blocks(world.state, "s", "合同法", pattern, 100, 220, false);
  ASSERT_TRUE(whole) << whole.error();
  // All eight blocks must be found, since the loop below steps up to that far into whole_ids.
  ASSERT_EQ(whole->size(), paths.size());
  const auto whole_ids = ids(*whole);
  for (std::size_t limit = 1; limit <= paths.size(); ++limit) {
    auto cut = search_blocks(world.state, "s", "合同法", pattern, limit, 220, false);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(ids(*cut), std::vector<std::string>(whole_ids.begin(), whole_ids.begin() + static_cast<std::ptrdiff_t>(limit)))
        << limit;
    for (std::size_t i = 0; i < cut->size(); ++i) {
      EXPECT_EQ((*cut)[i].snippet, (*whole)[i].snippet) << limit;
      EXPECT_EQ((*cut)[i].total_score, (*whole)[i].total_score) << limit;
    }
  }
}

TEST(RerankDocuments, AtMost80WithNullsForMissingFields) {
  std::vector<DocumentBlockHit> hits;
  for (int i = 0; i < 200; ++i) hits.push_back(hit("h" + std::to_string(i), 0));
  EXPECT_EQ(rerank_documents_for_hits(hits).size(), 80u);
  hits.resize(5);
  hits[1].title = "T";
  hits[1].page = 3;
  hits[1].authority_level = 4;
  hits[1].is_superseded = true;
  auto documents = rerank_documents_for_hits(hits);
  ASSERT_EQ(documents.size(), 5u);
  // Absent fields are sent as null and not left out, and the text sent is the snippet. The
  // comparison is exact, with the keys in alphabetical order at both levels.
  EXPECT_EQ(documents[0].dump(),
            R"({"blockId":"h0","legalMetadata":{"authority":null,"authorityLevel":null,"documentType":null,)"
            R"("effectiveDate":null,"expiryDate":null,"isSuperseded":false,"jurisdiction":null},)"
            R"("page":null,"path":"a.md","text":"snippet of h0","title":null})");
  EXPECT_EQ(documents[1]["title"], "T");
  EXPECT_EQ(documents[1]["page"], 3);
  EXPECT_EQ(documents[1]["legalMetadata"]["authorityLevel"], 4);
  EXPECT_EQ(documents[1]["legalMetadata"]["isSuperseded"], true);
}

// A catalog with a few blocks and a rerank service whose answer the test decides.
class OutsideRerank : public ::testing::Test {
 protected:
  // The blocks and the route are in place before the service starts. No endpoint is set here, so a
  // search made before use_service sends no request.
  void SetUp() override {
    std::vector<DocumentBlockRecord> blocks;
    const std::vector<std::string> texts = {"合同法第一条", "合同的订立", "违约责任与合同", "同法之争"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      DocumentBlockRecord b;
      b.block_id = "b" + std::to_string(i);
      b.document_id = "s:doc.md";
      b.source_id = "s";
      b.relative_path = "doc.md";
      b.block_index = static_cast<std::int64_t>(i);
      b.block_type = "paragraph";
      b.title = "Agreement notes";
      b.document_type = "contract";
      b.page = static_cast<std::int64_t>(i + 1);
      b.text = texts[i];
      b.normalized_text = normalize_text(texts[i]);
      b.semantic_vector_json = hybrid::semantic_vector_json(texts[i]);
      blocks.push_back(std::move(b));
    }
    ASSERT_TRUE(replace_blocks(world.state, blocks));
    // The handler runs on a server thread and reads the members when a request comes, so a test
    // can change the answer between searches. The count goes up before the delay, which lets a
    // test notice a request that is still waiting for its answer.
    stub.server().Post("/rerank", [this](const httplib::Request& request, httplib::Response& response) {
      requests++;
      last_body = request.body;
      last_authorization = request.get_header_value("Authorization");
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      response.status = status;
      response.set_content(answer, "application/json");
    });
    stub.start();
  }

  // Replaces the settings as a whole, and keys in extra win over the defaults here. The 5 second
  // timeout is the lowest the config gives and still leaves room for the 1.5 s delay used below.
  void use_service(Json extra = Json::object()) {
    Json settings = {{"workspace_dir", (world.home.root() / "ws").string()},
                     {"rerank_endpoint", stub.base_url() + "/rerank"},
                     {"rerank_api_key", "rk-secret"},
                     {"rerank_timeout_seconds", 5}};
    settings.update(extra);
    ASSERT_TRUE(world.state.store->with([&](store::AppStore& store) { store.settings = settings; }, ""));
  }

  Result<std::vector<DocumentBlockHit>> search() {
    return search_blocks(world.state, "s", "合同法", *GlobPattern::compile("**"), 20, 220, true);
  }

  CatalogWorld world;
  testing::StubServer stub;
  // Atomic because a test polls it while the server thread raises it. The tests set the plain
  // members before a search and read them after it has returned.
  std::atomic<int> requests{0};
  std::string last_body;
  std::string last_authorization;
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::string answer = "{}";
};

TEST_F(OutsideRerank, ScoredHitGetsTheBonusAndTheLane) {
  auto plain = search();
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_GE(plain->size(), 3u);
  EXPECT_EQ(requests, 0);
  // The copy keeps the scores of the lowest hit, against which the bonus is measured after the
  // second search.
  const auto last = plain->back();

  answer = R"({"scores":[{"blockId":")" + last.block_id + R"(","score":1.7}]})";
  use_service();
  auto reranked = search();
  ASSERT_TRUE(reranked) << reranked.error();
  EXPECT_EQ(requests, 1);
  auto body = Json::parse(last_body);
  EXPECT_EQ(body["query"], "合同法");
  EXPECT_TRUE(body["model"].is_null());
  EXPECT_EQ(body["candidates"].size(), plain->size());
  // The service reads each candidate's snippet, the one the hit is returned with.
  for (const auto& candidate : body["candidates"]) {
    auto hit = std::find_if(plain->begin(), plain->end(), [&](const auto& h) { return h.block_id == candidate["blockId"]; });
    ASSERT_NE(hit, plain->end()) << candidate;
    EXPECT_FALSE(hit->snippet.empty());
    EXPECT_EQ(candidate["text"], hit->snippet);
    // and the block's own fields, as the hit is returned with them
    EXPECT_EQ(candidate["title"], *hit->title);
    EXPECT_EQ(candidate["page"], *hit->page);
    EXPECT_EQ(candidate["legalMetadata"]["documentType"], *hit->document_type);
  }
  EXPECT_EQ(last_authorization, "Bearer rk-secret");
  auto found = std::find_if(reranked->begin(), reranked->end(), [&](const auto& h) { return h.block_id == last.block_id; });
  ASSERT_NE(found, reranked->end());
  // The sent score of 1.7 is held to 1, which gives the full 24. The check is on the difference,
  // as the hit may already have a rerank score, and the tolerance allows for rounding in the sum.
  EXPECT_NEAR(found->total_score, last.total_score + 24, 1e-9);
  EXPECT_NEAR(found->rerank_score, last.rerank_score + 24, 1e-9);
  EXPECT_EQ(found->retrieval_lanes.back(), "external-rerank");
}

TEST_F(OutsideRerank, FailedOrMisshapedServiceLeavesTheOrder) {
  auto plain = search();
  ASSERT_TRUE(plain) << plain.error();
  use_service();
  // The first answer is well formed and names b3, so it is the status 500 that makes it count for
  // nothing. The other two come with status 200 but are not JSON, or hold text where a list
  // belongs.
  for (auto [code, text] : std::vector<std::pair<int, std::string>>{
           {500, R"({"scores":[{"blockId":"b3","score":1}]})"}, {200, "not json"}, {200, R"({"scores":"b3"})"}}) {
    status = code;
    answer = text;
    auto again = search();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(ids(*again), ids(*plain)) << code << " " << text;
    for (const auto& h : *again) {
      EXPECT_EQ(std::count(h.retrieval_lanes.begin(), h.retrieval_lanes.end(), "external-rerank"), 0);
    }
  }
  // One request per case: a failed call is not repeated, and the plain search before use_service
  // sent none.
  EXPECT_EQ(requests, 3);
}

TEST_F(OutsideRerank, SlowServiceDoesNotHoldTheStoreLock) {
  use_service();
  delay = 1500ms;
  answer = R"({"scores":[]})";
  auto running = std::async(std::launch::async, [&] { return search(); });
  while (requests == 0) std::this_thread::sleep_for(5ms);
  // The clock starts after the service has counted the request, so by now the search is waiting
  // for the answer.
  const auto started = std::chrono::steady_clock::now();
  auto read = persistence::with_store(world.state, [](const store::AppStore& store) { return store.settings.size(); });
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(read);
  // Held behind the service, the read would wait out most of its 1.5 s delay.
  EXPECT_LT(waited, 1000ms);
  // If the search had already ended, the quick read above would prove nothing about the lock.
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);  // the request is still running
  // The empty score list adds no bonus, and the delayed search still returns its hits.
  auto hits = running.get();
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_FALSE(hits->empty());
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks::rerank_test
