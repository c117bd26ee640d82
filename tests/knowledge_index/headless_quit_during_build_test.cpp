#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;

// About 3 KB of contract text in both languages, with the dates, regions and
// authorities the legal metadata patterns look for.
std::string contract_text(int index) {
  std::string text = fmt::format("# 合同 {}\n\n", index);
  while (text.size() < 3000) {
    text += fmt::format(
        "第{}条 甲方应于2024年3月{}日前向乙方付款。争议由上海市人民法院解决，违约责任依本合同承担。\n"
        "Clause {}: the party in breach shall pay damages; disputes go to the district court of the "
        "state of new york.\n\n",
        index % 50, 1 + index % 28, index);
  }
  return text;
}

// Quitting (the end of the shell's input) while a large build runs ends the program
// cleanly: the build stops between two files instead of parsing on while the program's
// static objects are torn down, which at times ended the program with a crash. A
// single quit only hits that window now and then, so the quit is repeated.
TEST(KnowledgeBuildHeadless, QuittingDuringABuildEndsTheProgramCleanly) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  for (int index = 0; index < 1500; ++index) {
    const fs::path folder = docs / fmt::format("part-{:02}", index % 20);
    fs::create_directories(folder);
    std::ofstream(folder / fmt::format("contract-{}.md", index)) << contract_text(index);
  }

  for (int round = 0; round < 6; ++round) {
    vantor::testing::TempHome home;
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                      {"activeSpaceId", "space-a"}}
                                     .dump();
    vantor::testing::HeadlessChild child(home);
    int next_id = 1;
    auto invoke = [&](const std::string& channel, const Json& payload) {
      return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                           std::chrono::seconds(60));
    };
    Json added = invoke("knowledge:ingest-document-source",
                        Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}});
    ASSERT_TRUE(added.contains("ok")) << added;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool building = false;
    while (!building && std::chrono::steady_clock::now() < deadline) {
      Json status = invoke("knowledge:get-index-status", Json::object());
      building = status["ok"].value("isBuilding", false);
      if (!building) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(building) << "round " << round << ": no build was seen running";

    EXPECT_EQ(child.finish(std::chrono::seconds(60)), 0) << "round " << round;
    EXPECT_FALSE(fs::exists(home.config() / "Vantor" / "logs" / "current" / "crash.ndjson")) << "round " << round;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index
