// The embedding and similarity channels read their requests once, through the real
// program and an embedding service on 127.0.0.1: the shapes callers send (a bare text or
// vector for the one-key requests included) are still served, a field a channel does not
// take, or one of the wrong kind, is refused naming it, and a refused call asks the
// service nothing and saves nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/embedding_service_stub.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::embeddings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Served calls first fill both caches, then the files and the service's request count are
// recorded, and only then are the bad requests sent. What follows compares against that record, so
// a served call that writes must not be moved below it.
TEST(EmbeddingRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  embedding_stub::EmbeddingService service;
  const fs::path state_dir = home.config() / "Vantor";
  fs::create_directories(state_dir);
  Json settings = service.settings();
  settings["workspace_dir"] = (home.root() / "ws").string();
  std::ofstream(state_dir / "vantor-state.json") << Json{{"settings", settings}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  // Shared by reference with the lambda below, so each request gets a fresh id, starting at 1.
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    // After a recorded failure the caller gets null, not the error answer.
    return answer.value("ok", Json());
  };

  service.answer({0.5, -0.5, 0.25});
  EXPECT_EQ(ok("embedding:compute", {{"text", "hello"}})["embedding"], (Json{0.5, -0.5, 0.25}));
  EXPECT_EQ(ok("embedding:compute", Json("  word  "))["embedding"], (Json{0.5, -0.5, 0.25}));
  EXPECT_EQ(ok("embedding:save-manuscript-cache", {{"filePath", "a.md"}, {"contentHash", "h1"}, {"embedding", {1, 2.5}}}),
            (Json{{"success", true}}));
  EXPECT_EQ(ok("embedding:get-manuscript-cache", Json("a.md"))["cached"]["embedding"], (Json{1.0, 2.5}));
  EXPECT_EQ(ok("embedding:get-manuscript-cache", {{"filePath", "a.md"}})["cached"]["contentHash"], "h1");
  // The state file holds settings and no knowledge items, so the ranking is empty whatever the
  // query.
  EXPECT_EQ(ok("embedding:get-sorted-sources", Json::array({1.0, 0.0, 0.0}))["sorted"], Json::array());
  EXPECT_EQ(ok("embedding:get-sorted-sources", {{"embedding", {1.0, 0.0}}})["success"], true);
  // Read from the program and passed back below, so the test does not depend on how a version is
  // spelled.
  const std::string version = ok("similarity:get-knowledge-version", nullptr);
  EXPECT_EQ(ok("similarity:save-cache", {{"manuscriptId", "m1"},
                                         {"contentHash", "c1"},
                                         {"knowledgeVersion", version},
                                         {"sortedIds", {"n2", "n1"}}}),
            (Json{{"success", true}}));
  // The ids come back in the order they were saved. No notes with these ids exist in the store, so
  // the cache keeps them without looking them up.
  EXPECT_EQ(ok("similarity:get-cache", Json("m1"))["cache"]["sortedIds"], (Json{"n2", "n1"}));
  EXPECT_EQ(ok("similarity:get-cache", {{"manuscriptId", "m1"}})["currentKnowledgeVersion"], version);
  EXPECT_TRUE(ok("indexing:get-stats", nullptr).is_object());

  // Log lines written while the refused calls run must not count as changes.
  const auto skip_logs = testing::FolderSnapshotOptions{.skip = [](std::string_view path) {
    return path.starts_with("logs");
  }};
  const auto files_before = testing::folder_snapshot(state_dir, skip_logs);
  // The compute calls above have already reached the service, so the later check compares against
  // this count and not against 0.
  const int asked_before = service.requests();
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // A bare value is checked as the channel's one field, so the number 7 alone gives the same
  // message as an object whose text is 7. Elements are counted from 0: in (1, "x") the bad one is
  // embedding[1]. The refused saves reuse a.md and m1, the keys saved above, so a partly applied
  // save would damage an entry that is checked at the end.
  const std::vector<Case> refused = {
      {"embedding:compute", {{"text", 7}}, "请求参数 `text` 应为文本"},
      {"embedding:compute", Json(7), "请求参数 `text` 应为文本"},
      {"embedding:save-manuscript-cache", {{"filePath", "a.md"}, {"embedding", {1, "x"}}}, "请求参数 `embedding[1]` 应为数字"},
      {"embedding:save-manuscript-cache", {{"filePath", "a.md"}, {"embedding", "1,2"}}, "请求参数 `embedding` 应为列表"},
      {"embedding:get-sorted-sources", Json::array({1.0, "x"}), "请求参数 `embedding[1]` 应为数字"},
      {"similarity:get-cache", {{"manuscriptId", 1}}, "请求参数 `manuscriptId` 应为文本"},
      {"similarity:save-cache", {{"manuscriptId", "m1"}, {"sortedIds", {"n1", 2}}}, "请求参数 `sortedIds[1]` 应为文本"},
      {"similarity:save-cache", {{"manuscriptId", "m1"}, {"knowledgeVersion", 3}}, "请求参数 `knowledgeVersion` 应为文本"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    // If the call was served after all, the missing error reads as null and the mismatch is
    // reported with the full answer.
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(state_dir, skip_logs)),
            std::vector<std::string>{});
  EXPECT_EQ(service.requests(), asked_before);
  // Unchanged files are not enough, since the running program could hold an altered entry. Both
  // caches are therefore asked again for the values saved before the refusals.
  EXPECT_EQ(ok("embedding:get-manuscript-cache", Json("a.md"))["cached"]["contentHash"], "h1");
  EXPECT_EQ(ok("similarity:get-cache", Json("m1"))["cache"]["sortedIds"], (Json{"n2", "n1"}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::embeddings
