/*
 * Calls the embedding, similarity and indexing channels in process, through the dispatcher, and
 * checks both their answers and what they leave in the store. A fixture supplies an empty store in
 * a temporary home, an event recorder and helpers to call a channel, edit the store and copy it
 * out. With no service configured, vectors come from the local offline embedding, which lets tests
 * predict scores. Tests that need a remote vector start a stub service and put its settings in the
 * store first. The last test breaks the store lock to see which channels depend on it.
 */
#include "commands/embeddings/embeddings.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/embedding_service_stub.h"
#include "media_generation/embeddings.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::embeddings {
namespace {

using namespace std::chrono_literals;
using embedding_stub::EmbeddingService;

store::KnowledgeNoteRecord note(std::string id, std::string title, std::string content,
                         std::optional<std::string> transcript = std::nullopt) {
  store::KnowledgeNoteRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.content = std::move(content);
  record.transcript = std::move(transcript);
  return record;
}

store::YoutubeVideoRecord video(std::string id, std::string title, std::string description) {
  store::YoutubeVideoRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.description = std::move(description);
  return record;
}

store::DocumentKnowledgeSourceRecord doc_source(std::string id, std::string name, std::string root,
                                         std::vector<std::string> samples) {
  store::DocumentKnowledgeSourceRecord record;
  record.id = std::move(id);
  // The ranking test expects this kind back in the item's meta.
  record.kind = "tracked-folder";
  record.name = std::move(name);
  record.root_path = std::move(root);
  record.sample_files = std::move(samples);
  return record;
}

// The home is declared first because the state's file path is built from it, and members are
// destroyed in reverse order, so the folder outlives the state.
struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  Result<Json> call(std::string channel, Json payload = nullptr) {
    return handle_channel(events, ChannelCall(std::move(channel), std::move(payload), ChannelCaller::front_end), state);
  }
  // The channel name is copied into the call so that it is still there for the failure message. A
  // failed call is recorded and gives null, and the test goes on.
  Json ok(std::string channel, Json payload = nullptr) {
    auto answer = call(channel, std::move(payload));
    EXPECT_TRUE(answer) << channel << ": " << (answer ? "" : answer.error());
    return answer ? *answer : Json();
  }
  void change(const std::function<void(store::AppStore&)>& edit) {
    // A fatal assertion leaves only this helper, so the test body continues after a failed edit.
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { edit(store); }));
  }
  // Returns a copy, so checks run without holding the store, and later channel calls do not show
  // in it. Call again to see newer contents.
  store::AppStore store() {
    return *persistence::with_store(state, [](const store::AppStore& s) { return s; });
  }
};

double length(const Json& vector) {
  double squares = 0;
  for (const Json& value : vector) squares += value.get<double>() * value.get<double>();
  return std::sqrt(squares);
}

TEST(EmbeddingsChannel, ComputeUsesTheServiceAndSaysWhenTheOfflineEmbeddingStoodIn) {
  Fixture f;
  // Nothing configured: the offline vector of the trimmed word, marked as a fallback.
  Json offline = f.ok("embedding:compute", Json("  word  "));
  EXPECT_EQ(offline["success"], true);
  EXPECT_EQ(offline["fallback"], true);
  EXPECT_EQ(offline["embedding"], Json(media_generation::compute_local_embedding("word")));
  // An object without text embeds the empty text and still succeeds.
  Json empty = f.ok("embedding:compute", Json::object());
  // The empty text has no direction to scale to length 1, so its offline vector is 64 zeros.
  EXPECT_EQ(empty["embedding"], Json(std::vector<double>(64, 0.0)));
  EXPECT_EQ(empty["success"], true);

  EmbeddingService service;
  f.change([&](store::AppStore& store) { store.settings = service.settings(); });
  Json served = f.ok("embedding:compute", Json{{"text", " hello "}});
  // A served answer carries no fallback key at all, not one set to false.
  EXPECT_EQ(served, (Json{{"success", true}, {"embedding", {0.5, -0.5, 0.25}}}));
  // The surrounding spaces are gone before the text is sent, as they are for the offline vector.
  EXPECT_EQ(service.last_body(), (Json{{"input", "hello"}, {"model", "embed-small"}}));
  EXPECT_EQ(service.last_authorization(), "Bearer sk-embed-secret");

  // A failing service and an answer without numbers both fall back, with success.
  for (auto [vector, status] : {std::pair{std::vector<double>{0.5}, 500}, std::pair{std::vector<double>{}, 200}}) {
    // The first pair has a usable vector with status 500, so the status alone must cause the
    // fallback. The second has status 200 and an empty vector, so success without numbers must
    // cause it too.
    service.answer(vector, status);
    Json fallback = f.ok("embedding:compute", Json{{"text", "hello"}});
    EXPECT_EQ(fallback["fallback"], true) << status;
    EXPECT_EQ(fallback["success"], true);
    EXPECT_EQ(fallback["embedding"].size(), 64u);
    EXPECT_NEAR(length(fallback["embedding"]), 1.0, 1e-9);
  }
}

TEST(EmbeddingsChannel, EmbeddingCacheIsUpsertedByPathInPlace) {
  Fixture f;
  // A path that was never saved is a successful answer with null, not an error.
  EXPECT_EQ(f.ok("embedding:get-manuscript-cache", Json("a.md")), (Json{{"cached", nullptr}, {"success", true}}));
  // A vector with anything but numbers in it is refused, naming the element, and not kept.
  auto mixed = f.call("embedding:save-manuscript-cache",
                      Json{{"filePath", "a.md"}, {"contentHash", "h1"}, {"embedding", {1, "x", 2.5, nullptr}}});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "请求参数 `embedding[1]` 应为数字");
  // The valid first element is not kept either: the whole request is refused before the store is
  // touched.
  EXPECT_TRUE(f.store().embedding_cache.empty());
  EXPECT_EQ(f.ok("embedding:save-manuscript-cache",
                 Json{{"filePath", "a.md"}, {"contentHash", "h1"}, {"embedding", {1, 2.5}}}),
            (Json{{"success", true}}));
  // A save without a vector is accepted and stores an empty one, as checked further down.
  ASSERT_TRUE(f.call("embedding:save-manuscript-cache", Json{{"filePath", "b.md"}, {"contentHash", "hb"}}));
  // Taken before a.md is saved again, so the two times of the same entry can be compared.
  const std::string first_saved = f.store().embedding_cache[0].updated_at;
  ASSERT_TRUE(f.call("embedding:save-manuscript-cache",
                     Json{{"filePath", "a.md"}, {"contentHash", "h2"}, {"embedding", {0.25}}}));

  const store::AppStore store = f.store();
  // Three accepted saves for two paths leave two entries, and a.md keeps index 0 although it was
  // saved last.
  ASSERT_EQ(store.embedding_cache.size(), 2u);
  EXPECT_EQ(store.embedding_cache[0].file_path, "a.md");
  EXPECT_EQ(store.embedding_cache[0].content_hash, "h2");
  EXPECT_EQ(store.embedding_cache[0].embedding, std::vector<double>{0.25});
  // The times are numbers kept as text, so they are compared as numbers: as text, 9 would sort
  // after 10. Equal is allowed because both saves can fall in the same tick.
  EXPECT_GE(std::stoll(store.embedding_cache[0].updated_at), std::stoll(first_saved));
  EXPECT_TRUE(store.embedding_cache[1].embedding.empty());

  Json cached = f.ok("embedding:get-manuscript-cache", Json{{"filePath", "b.md"}})["cached"];
  EXPECT_EQ(cached["contentHash"], "hb");
  EXPECT_EQ(cached["embedding"], Json::array());
  EXPECT_EQ(cached["filePath"], "b.md");
  ASSERT_TRUE(f.call("embedding:save-manuscript-cache", Json{{"filePath", "c.md"}, {"embedding", {1, 2.5}}}));
  // A new path is added at the end. The save also shows that the content hash may be left out and
  // that the integer 1 is stored as 1.0.
  EXPECT_EQ(f.store().embedding_cache[2].embedding, (std::vector<double>{1.0, 2.5}));
}

TEST(EmbeddingsChannel, SimilarityCacheCarriesTheCurrentKnowledgeVersion) {
  Fixture f;
  f.change([](store::AppStore& store) {
    // Blank records are enough, since the version is made of counts. The four counts differ, so
    // two swapped numbers would show.
    store.knowledge_notes.assign(12, store::KnowledgeNoteRecord{});
    store.knowledge_authors.assign(3, store::KnowledgeAuthorRecord{});
    store.youtube_videos.assign(5, store::YoutubeVideoRecord{});
    store.document_sources.assign(2, store::DocumentKnowledgeSourceRecord{});
  });
  // The order is notes, authors, videos, document sources.
  EXPECT_EQ(f.ok("similarity:get-knowledge-version"), Json("12:3:5:2"));
  EXPECT_EQ(f.ok("similarity:get-cache", Json{{"manuscriptId", "m1"}}),
            (Json{{"cache", nullptr}, {"currentKnowledgeVersion", "12:3:5:2"}, {"success", true}}));

  // One wrong element refuses the whole list, although the ids around it are valid.
  auto mixed = f.call("similarity:save-cache", Json{{"manuscriptId", "m1"}, {"sortedIds", {"n2", 7, "n1"}}});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "请求参数 `sortedIds[1]` 应为文本");
  EXPECT_TRUE(f.store().similarity_cache.empty());
  ASSERT_TRUE(f.call("similarity:save-cache", Json{{"manuscriptId", "m1"},
                                                   {"contentHash", "c1"},
                                                   {"knowledgeVersion", "12:3:5:2"},
                                                   {"sortedIds", {"n2", "n1"}}}));
  // The manuscript id alone is enough for a save. This second entry also lets the end of the test
  // check that updating m1 moves nothing.
  ASSERT_TRUE(f.call("similarity:save-cache", Json{{"manuscriptId", "m2"}}));
  ASSERT_TRUE(f.call("similarity:save-cache",
                     Json{{"manuscriptId", "m1"}, {"contentHash", "c2"}, {"sortedIds", {"n1"}}}));
  // Editing a note's text leaves the version; one more author changes its second number.
  f.change([](store::AppStore& store) {
    store.knowledge_notes[0].content = "edited";
    store.knowledge_authors.push_back({});
  });

  Json answer = f.ok("similarity:get-cache", Json("m1"));
  EXPECT_EQ(answer["currentKnowledgeVersion"], "12:4:5:2");
  EXPECT_EQ(answer["cache"]["manuscriptId"], "m1");
  EXPECT_EQ(answer["cache"]["contentHash"], "c2");
  // The second save of m1 named no version, and a save replaces the entry instead of merging into
  // it. The earlier 12:3:5:2 is therefore gone, not carried over.
  EXPECT_EQ(answer["cache"]["knowledgeVersion"], "");
  EXPECT_EQ(answer["cache"]["sortedIds"], Json({"n1"}));
  const store::AppStore store = f.store();
  ASSERT_EQ(store.similarity_cache.size(), 2u);
  // Updated in place: m1 was saved again after m2 and still comes first.
  EXPECT_EQ(store.similarity_cache[0].manuscript_id, "m1");
  EXPECT_EQ(store.similarity_cache[1].manuscript_id, "m2");
}

TEST(EmbeddingsChannel, SortedSourcesRankEveryKnowledgeItemStably) {
  Fixture f;
  f.change([](store::AppStore& store) {
    // Two notes with the same text must get the same score, which makes a tie for the sort to keep
    // in order.
    store.knowledge_notes = {note("n1", "Tea", "green tea", "steeped"), note("n2", "Tea", "green tea", "steeped")};
    // This note reports its capture kind in the meta, while n1, which has none set, reports plain
    // note.
    store.knowledge_notes[1].capture_kind = "zhihu";
    store.youtube_videos = {video("v1", "Bikes", "fixing a chain")};
    store.document_sources = {doc_source("d1", "Manuals", "/docs", {"a.md", "b/c.md"})};
  });

  // No query vector: every score is 0 and the store order stays.
  Json flat = f.ok("embedding:get-sorted-sources", Json::object());
  ASSERT_EQ(flat["sorted"].size(), 4u);
  std::vector<std::string> order;
  for (const Json& item : flat["sorted"]) {
    order.push_back(item["sourceId"]);
    EXPECT_EQ(item["score"], 0.0);
  }
  // Notes come first, then videos, then document sources, each in store order.
  EXPECT_EQ(order, (std::vector<std::string>{"n1", "n2", "v1", "d1"}));
  EXPECT_EQ(flat["sorted"][0]["meta"], (Json{{"kind", "note"}, {"title", "Tea"}}));
  EXPECT_EQ(flat["sorted"][1]["meta"], (Json{{"kind", "zhihu"}, {"title", "Tea"}}));
  EXPECT_EQ(flat["sorted"][2]["meta"], (Json{{"kind", "youtube"}, {"title", "Bikes"}}));
  // Only the document source's meta carries a root path; the comparisons above would fail on an
  // extra key.
  EXPECT_EQ(flat["sorted"][3]["meta"], (Json{{"kind", "tracked-folder"}, {"rootPath", "/docs"}, {"title", "Manuals"}}));

  // Each item's text is its fields joined by line feeds: the query of one item's text
  // scores it 1 (the two equal notes tie and keep their order).
  Json by_doc = f.ok("embedding:get-sorted-sources",
                     Json(media_generation::compute_local_embedding("Manuals\n/docs\na.md\nb/c.md")));
  // No service is configured here, so items are embedded offline too. A query made from exactly an
  // item's text is then the same vector, and its cosine is 1. Changing which fields are joined, or
  // their order, breaks these checks.
  EXPECT_EQ(by_doc["sorted"][0]["sourceId"], "d1");
  EXPECT_NEAR(by_doc["sorted"][0]["score"].get<double>(), 1.0, 1e-9);
  Json by_note = f.ok("embedding:get-sorted-sources",
                      Json{{"embedding", media_generation::compute_local_embedding("Tea\ngreen tea\nsteeped")}});
  EXPECT_EQ(by_note["sorted"][0]["sourceId"], "n1");
  EXPECT_EQ(by_note["sorted"][1]["sourceId"], "n2");
  // The second of the equal notes also scores 1, so n1 is ahead of it only by store order.
  EXPECT_NEAR(by_note["sorted"][1]["score"].get<double>(), 1.0, 1e-9);
  Json by_video = f.ok("embedding:get-sorted-sources",
                       Json(media_generation::compute_local_embedding("Bikes\nfixing a chain\n\n")));
  // Only the first place is checked for the video, not a score of 1.
  EXPECT_EQ(by_video["sorted"][0]["sourceId"], "v1");
}

TEST(EmbeddingsChannel, SimilarityScoreIsTheCosineOverTheSharedLength) {
  // Numbers past the shorter vector count neither in the product nor in the lengths. For (3, 4)
  // and (3, 4, 100) that is 25 / (5 * 5) = 1, while counting the 100 in the length would give
  // about 0.05. An empty or all-zero vector scores 0, where a plain division would be 0 / 0.
  const struct {
    std::vector<double> left, right;
    double score;
  } cases[] = {
      {{1, 0}, {1, 0}, 1.0},          {{1, 0}, {0, 1}, 0.0},     {{2, 0}, {-1, 0}, -1.0},
      {{1, 1, 5}, {1, 1}, 1.0},       {{}, {1, 2}, 0.0},         {{0, 0}, {1, 1}, 0.0},
      {{3, 4}, {3, 4, 100}, 1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(similarity_score(c.left, c.right), c.score, 1e-12);
}

// A ranking against a slow embedding service must not hold the store: other channels
// answer while its requests are under way.
TEST(EmbeddingsChannel, OtherChannelsAnswerWhileARankingWaitsForTheService) {
  Fixture f;
  EmbeddingService service;
  f.change([&](store::AppStore& store) {
    store.settings = service.settings();
    store.knowledge_notes = {note("n1", "Tea", "green tea")};
  });
  // Held before the ranking starts, so its request cannot slip through.
  service.hold();
  auto ranking = std::async(std::launch::async, [&] { return f.call("embedding:get-sorted-sources", Json::array({1.0, 0.0, 0.0})); });
  // From here on the ranking is known to be inside its service request, the moment at which a held
  // store lock would block others.
  ASSERT_TRUE(service.wait_for_request(5s));

  auto other = std::async(std::launch::async, [&] { return f.call("similarity:get-knowledge-version"); });
  // The result is kept and asserted only after the release. Asserting here would leave the test
  // early with the service still held, and the future from async waits in its destructor for the
  // ranking to end.
  const bool answered = other.wait_for(5s) == std::future_status::ready;
  service.release();
  ASSERT_TRUE(answered) << "the ranking kept the store locked during its embedding request";
  EXPECT_EQ(*other.get(), Json("1:0:0:0"));

  auto ranked = ranking.get();
  ASSERT_TRUE(ranked);
  EXPECT_EQ((*ranked)["sorted"][0]["sourceId"], "n1");
  // The stub's vector has length 0.75 and gives a product of 0.5 with the query, so this score
  // shows that the held request was used once it was answered.
  EXPECT_NEAR((*ranked)["sorted"][0]["score"].get<double>(), 0.5 / 0.75, 1e-9);
}

TEST(EmbeddingsChannel, IndexingNamesAreIdleAndOthersAreNotMine) {
  Fixture f;
  EXPECT_EQ(f.ok("indexing:get-stats"), (Json{{"activeItems", Json::array()},
                                             {"isIndexing", false},
                                             {"processedCount", 0},
                                             {"queuedItems", Json::array()},
                                             {"totalQueueLength", 0},
                                             {"totalStats", {{"documents", 0}, {"vectors", 0}}}}));
  for (const char* name : {"indexing:clear-queue", "indexing:remove-item", "indexing:rebuild-all",
                           "indexing:rebuild-advisor"}) {
    // The same payload goes to all four names, including those for which an id has no use, and
    // changes nothing in the answer.
    EXPECT_EQ(f.ok(name, Json{{"id", "x"}}), (Json{{"success", true}})) << name;
  }
  // Near misses: unknown names behind known prefixes, a bare prefix with nothing after it, and a
  // prefix with one letter too many.
  for (const char* name : {"indexing:start", "embedding:", "similarity:clear", "embeddings:compute"}) {
    // The handler itself must decline, so that the dispatcher can offer the name elsewhere. When
    // nobody takes it, the dispatcher gives the unknown channel error checked below.
    EXPECT_TRUE(handle_embeddings_channel(f.events, f.state, ChannelCall(name, nullptr, ChannelCaller::front_end))
                    .is_not_mine())
        << name;
    auto answer = f.call(name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), unknown_channel_error(name).message());
  }
}

TEST(EmbeddingsChannel, ADamagedStoreLockFailsEveryStoreChannel) {
  Fixture f;
  // An exception thrown while the store is held marks its lock as damaged for later users. It
  // still reaches the caller, so it is caught here to let the test go on.
  try {
    (void)f.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  // The payloads have the shapes these channels accept, so the refusal comes from the lock and not
  // from reading the request. Compute is among them because it needs the settings from the store.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"embedding:compute", Json{{"text", "a"}}},
      {"embedding:get-manuscript-cache", Json{{"filePath", "a"}}},
      {"embedding:save-manuscript-cache", Json{{"filePath", "a"}}},
      {"embedding:get-sorted-sources", Json{{"embedding", {1.0}}}},
      {"similarity:get-cache", Json{{"manuscriptId", "m"}}},
      {"similarity:save-cache", Json{{"manuscriptId", "m"}}},
      {"similarity:get-knowledge-version", nullptr},
  };
  for (const auto& [name, payload] : calls) {
    auto answer = f.call(name, payload);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message(), "状态锁已损坏");
  }
  // The indexing names answer without the store, so a damaged lock does not stop them.
  EXPECT_TRUE(f.call("indexing:rebuild-all"));
}

}  // namespace
}  // namespace vantor::commands::embeddings
