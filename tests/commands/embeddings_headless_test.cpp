/*
 * Runs the embedding channels through a child process that is sent JSON requests carrying ids,
 * with a stub embedding service beside it. Each test builds a temporary home, starts the service,
 * writes a state file carrying that service's settings, and only then starts the child, so the
 * settings are on disk before the child can look for them. One test takes the service away between
 * two calls, the other holds its answer back to see whether other channels still reply.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/embedding_service_stub.h"
#include "record_io/codec.h"
#include "store/app_store.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::embeddings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using embedding_stub::EmbeddingService;

// A store file whose settings name the embedding service, with one knowledge note.
void write_store(const vantor::testing::TempHome& home, const Json& settings) {
  store::KnowledgeNoteRecord note;
  note.id = "n1";
  note.title = "Tea";
  note.content = "green tea";
  note.created_at = "1";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The workspace is put under the temporary home, so a test run keeps its files there.
  Json with_workspace = settings;
  with_workspace["workspace_dir"] = (home.root() / "ws").string();
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the caller starts the child. The inner braces around the note make a one-element list.
  std::ofstream(state_file) << Json{{"settings", with_workspace}, {"knowledgeNotes", {record_io::to_value(note)}}}.dump();
}

Json invoke(vantor::testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

// Every log line the program wrote, as one text.
std::string log_text(const vantor::testing::TempHome& home) {
  std::ostringstream text;
  const fs::path logs = home.config() / "Vantor" / "logs";
  std::error_code error;
  // With the error code passed in, a missing log folder gives an empty walk and an empty text
  // instead of an exception.
  for (const auto& entry : fs::recursive_directory_iterator(logs, error)) {
    if (entry.is_regular_file()) text << std::ifstream(entry.path()).rdbuf();
  }
  return text.str();
}

TEST(EmbeddingsHeadless, ComputeAnswersTheServiceVectorOrAMarkedOfflineOne) {
  vantor::testing::TempHome home;
  // Held in an optional so that reset can destroy the service while the child keeps running.
  std::optional<EmbeddingService> service(std::in_place);
  write_store(home, service->settings());
  vantor::testing::HeadlessChild child(home);

  Json served = invoke(child, 1, "embedding:compute", Json{{"text", "hello"}});
  // The whole object is compared, so a fallback mark on a served vector would fail here.
  EXPECT_EQ(served["ok"], (Json{{"embedding", {0.5, -0.5, 0.25}}, {"success", true}})) << served;

  service.reset();  // the service goes down
  Json offline = invoke(child, 2, "embedding:compute", Json{{"text", "hello"}});
  ASSERT_TRUE(offline.contains("ok")) << offline;
  EXPECT_EQ(offline["ok"]["success"], true);
  EXPECT_EQ(offline["ok"]["fallback"], true);
  // The service's vector has 3 numbers and the offline one 64, so the size alone tells which was
  // used.
  ASSERT_EQ(offline["ok"]["embedding"].size(), 64u);
  double squares = 0;
  for (const Json& value : offline["ok"]["embedding"]) squares += value.get<double>() * value.get<double>();
  EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-9);

  EXPECT_EQ(invoke(child, 3, "indexing:rebuild-all", nullptr)["ok"], (Json{{"success", true}}));
  // The logs are read only after the child has ended, when it can add no more lines.
  EXPECT_EQ(child.finish(30s), 0);

  // The stand-in is logged, and the log never holds the key.
  const std::string logs = log_text(home);
  EXPECT_NE(logs.find("embedding.fallback"), std::string::npos);
  EXPECT_EQ(logs.find("sk-embed-secret"), std::string::npos);
}

TEST(EmbeddingsHeadless, AnotherChannelAnswersWhileARankingWaitsForTheService) {
  vantor::testing::TempHome home;
  EmbeddingService service;
  write_store(home, service.settings());
  vantor::testing::HeadlessChild child(home);
  // The program is up before the service is held.
  ASSERT_TRUE(invoke(child, 1, "similarity:get-knowledge-version", nullptr).contains("ok"));

  service.hold();
  // Sent without waiting, because the answer cannot come before the service is released.
  child.send_line(dump_compact(Json{{"id", 2},
                                    {"command", "ipc_invoke"},
                                    {"args", {{"channel", "embedding:get-sorted-sources"},
                                              {"payload", {{"embedding", {1.0, 0.0, 0.0}}}}}}}));
  // Without this wait, the next calls could be answered before the ranking had reached the
  // service, and the test would prove nothing.
  ASSERT_TRUE(service.wait_for_request(10s));
  Json version = invoke(child, 3, "similarity:get-knowledge-version", nullptr);
  // One note and no authors, videos or document sources.
  EXPECT_EQ(version["ok"], "1:0:0:0") << version;
  EXPECT_EQ(invoke(child, 4, "embedding:get-manuscript-cache", Json("a.md"))["ok"],
            (Json{{"cached", nullptr}, {"success", true}}));
  service.release();

  std::optional<Json> ranked;
  // Other messages may arrive first, so reading goes on until the one with id 2. A read that
  // yields nothing ends the test.
  while (!ranked) {
    auto message = child.read_message(30s);
    ASSERT_TRUE(message) << "no answer to the ranking";
    if ((*message)["id"] == 2) ranked = *message;
  }
  ASSERT_TRUE(ranked->contains("ok")) << *ranked;
  EXPECT_EQ((*ranked)["ok"]["sorted"][0]["sourceId"], "n1");
  // The query (1, 0, 0) times the stub's (0.5, -0.5, 0.25) gives 0.5. The lengths are 1 and the
  // root of 0.25 + 0.25 + 0.0625 = 0.5625, which is 0.75.
  EXPECT_NEAR((*ranked)["ok"]["sorted"][0]["score"].get<double>(), 0.5 / 0.75, 1e-9);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::embeddings
