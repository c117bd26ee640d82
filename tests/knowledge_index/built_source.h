#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"

namespace vantor::knowledge_index::testing {

// A running program with a workspace and the given extra settings; with a folder, that
// folder is registered as a tracked source through the program, which builds it.
class BuiltSource {
 public:
  explicit BuiltSource(const std::optional<std::filesystem::path>& folder, const Json& settings = Json::object()) {
    const std::filesystem::path state_file = home.config() / "Vantor" / "vantor-state.json";
    std::filesystem::create_directories(state_file.parent_path());
    Json all_settings{{"workspace_dir", (home.root() / "ws").string()}};
    all_settings.update(settings);
    std::ofstream(state_file) << Json{{"settings", all_settings}, {"activeSpaceId", "space-a"}}.dump();
    child.emplace(home);
    if (!folder) return;
    Json added = invoke("knowledge:ingest-document-source",
                        Json{{"kind", "tracked-folder"}, {"rootPath", folder->string()}});
    EXPECT_TRUE(added.contains("ok")) << added;
    source_id = added["ok"]["source"].value("id", std::string());
  }

  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                          std::chrono::seconds(60));
  }

  // Waits until no build runs and either `word` is found in the source's blocks or the
  // build reported an error; returns the last index status.
  Json wait_for_build(const std::string& word, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Json status = invoke("knowledge:get-index-status", Json::object());
      Json found = invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", word}});
      const bool idle = status["ok"].value("isBuilding", true) == false;
      const bool indexed = found["ok"].value("searchMode", "").starts_with("indexed-blocks");
      if (idle && (indexed || status["ok"]["failedCount"] != 0)) return status["ok"];
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the build did not finish in time: " << status << found;
        return status["ok"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // The hits of `word` in the source.
  Json grep(const std::string& word) {
    Json found = invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", word}, {"limit", 20}});
    EXPECT_TRUE(found.contains("ok")) << word << found;
    return found["ok"]["hits"];
  }

  vantor::testing::TempHome home;
  std::optional<vantor::testing::HeadlessChild> child;
  std::string source_id;
  int next_id = 1;
};

}  // namespace vantor::knowledge_index::testing
