#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real program, driven through its JSON lines: a request the reader rejects is
// answered with the channel's prefix and the reader's own message, and nothing is
// written into the knowledge folders.
TEST(IngestReaderHeadless, RejectedEntryPayloadsAnswerTheReadersMessage) {
  vantor::testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", "knowledge:ingest-entry"}, {"payload", payload}}, 60s);
  };

  struct Case {
    Json payload;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {Json{{"options", nullptr}},
            "knowledge ingest entry payload 无效: invalid type: null, expected struct KnowledgeIngestOptionsInput"},
           {Json(nullptr),
            "knowledge ingest entry payload 无效: invalid type: null, expected struct KnowledgeEntryIngestRequest"},
           {Json{{"kind", "text-note"}, {"content", {{"tags", "one"}}}},
            "knowledge ingest entry payload 无效: invalid type: string \"one\", expected a sequence"},
       }) {
    Json answer = invoke(c.payload);
    EXPECT_EQ(answer, (Json{{"id", id}, {"error", c.error}, {"errorKind", "other"}})) << c.payload;
  }
  EXPECT_EQ(child.finish(30s), 0);
  // No entry was written: an ingested entry leaves a meta.json in its folder.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(workspace, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    EXPECT_NE(it->path().filename(), "meta.json") << it->path();
  }
}

}  // namespace
}  // namespace vantor::commands
