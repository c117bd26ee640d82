// Listing work items fills an empty list from the workspace and, with it, the Kestrix
// runner state from the workspace's runner file; the runner's status fills a store
// without tasks the same way. A workspace without that file (the program never writes
// one) must not cost the user the scheduled and long-cycle tasks and runner settings
// the store holds.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/temp_home.h"

namespace vantor::workspace::loaders {
namespace {

namespace fs = std::filesystem;

Json scheduled(const std::string& id) {
  return Json{{"id", id},
              {"name", "巡检 " + id},
              {"enabled", true},
              {"mode", "interval"},
              {"intervalMinutes", 600},
              {"prompt", "检查今天的选题"},
              {"createdAt", "1700000000000"},
              {"updatedAt", "1700000000000"},
              {"nextRunAt", "4102444800000"}};
}

fs::path seed(const testing::TempHome& home) {
  const fs::path workspace = home.home() / ".vantor";
  const Json kestrix = testing::kestrix_runner_seed(Json::array({scheduled("task-a"), scheduled("task-b")}),
                                                    Json::array({{{"id", "long-1"},
                                                                  {"name", "长线"},
                                                                  {"enabled", false},
                                                                  {"status", "paused"},
                                                                  {"objective", "连载"},
                                                                  {"stepPrompt", "写下一章"},
                                                                  {"intervalMinutes", 1440},
                                                                  {"totalRounds", 10},
                                                                  {"completedRounds", 2},
                                                                  {"createdAt", "1700000000000"},
                                                                  {"updatedAt", "1700000000000"}}}));
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"settings", Json::object()}, {"activeSpaceId", "default"}, {"kestrixState", kestrix}}.dump();
  return workspace;
}

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel) {
  Json answer = child.request(id, "ipc_invoke", {{"channel", channel}, {"payload", Json::object()}});
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump();
  return answer.value("ok", Json());
}

std::vector<std::string> ids_of(const Json& answer) {
  std::vector<std::string> ids;
  const Json* items = &answer;
  for (const char* key : {"items", "tasks"}) {
    if (answer.is_object() && answer.contains(key)) items = &answer[key];
  }
  if (items->is_array()) {
    for (const Json& item : *items) ids.push_back(item.value("id", ""));
  }
  return ids;
}

TEST(WorkListHydrationHeadless, AWorkspaceWithoutARunnerFileLeavesTheStoresTasksAndSettings) {
  testing::TempHome home;
  const fs::path workspace = seed(home);
  testing::HeadlessChild child(home);
  int id = 1;

  const auto scheduled_before = ids_of(invoke(child, id++, "kestrix:runner-list-scheduled"));
  const auto long_before = ids_of(invoke(child, id++, "kestrix:runner-list-long-cycle"));
  ASSERT_EQ(scheduled_before, (std::vector<std::string>{"task-a", "task-b"}));
  ASSERT_EQ(long_before, (std::vector<std::string>{"long-1"}));
  const Json status_before = invoke(child, id++, "kestrix:runner-status");

  // No work item anywhere: the list is filled from the workspace, which has none and
  // no runner file either.
  ASSERT_FALSE(fs::exists(workspace / "kestrix" / "background-runner.json"));
  const Json listed = invoke(child, id++, "work:list");
  EXPECT_TRUE(listed.is_array() ? listed.empty() : ids_of(listed).empty()) << listed;

  EXPECT_EQ(ids_of(invoke(child, id++, "kestrix:runner-list-scheduled")), scheduled_before);
  EXPECT_EQ(ids_of(invoke(child, id++, "kestrix:runner-list-long-cycle")), long_before);
  const Json status_after = invoke(child, id++, "kestrix:runner-status");
  EXPECT_EQ(status_after.value("intervalMinutes", Json()), status_before.value("intervalMinutes", Json()));
  EXPECT_EQ(status_after.value("maxAutomationPerTick", Json()), status_before.value("maxAutomationPerTick", Json()));
  EXPECT_EQ(0, child.finish());
}

TEST(WorkListHydrationHeadless, TheRunnerStatusOfAStoreWithoutTasksKeepsTheRunnersSettings) {
  testing::TempHome home;
  // Settings other than the defaults, which a reset would bring back.
  Json kestrix = testing::kestrix_runner_seed();
  kestrix["enabled"] = true;
  kestrix["intervalMinutes"] = 45;
  kestrix["keepAliveWhenNoWindow"] = false;
  kestrix["maxProjectsPerTick"] = 3;
  kestrix["maxAutomationPerTick"] = 7;
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"settings", Json::object()}, {"activeSpaceId", "default"}, {"kestrixState", kestrix}}.dump();
  testing::HeadlessChild child(home);

  for (int id = 1; id <= 2; ++id) {
    const Json status = invoke(child, id, "kestrix:runner-status");
    EXPECT_EQ(status.value("intervalMinutes", Json()), 45) << id << ": " << status.dump().substr(0, 400);
    EXPECT_EQ(status.value("maxAutomationPerTick", Json()), 7) << id;
    EXPECT_EQ(status.value("maxProjectsPerTick", Json()), 3) << id;
    EXPECT_EQ(status.value("keepAliveWhenNoWindow", Json()), false) << id;
  }
  EXPECT_EQ(0, child.finish());
}

}  // namespace
}  // namespace vantor::workspace::loaders
