// The Kestrix channels that take a project, a runner configuration, a task list filter
// or an orchestration goal read their requests once, through the real program: the
// shapes the page and the app CLI send are still served, a field a channel does not
// take, or one of the wrong kind, is refused naming it, and a refused call leaves the
// store file and the workspace as they were.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/types/kestrix_state.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The search index and the Kestrix profile documents are written in the background
// from start-up on, whatever the channels do.
const testing::FolderSnapshotOptions kChannelFiles{
    .skip = [](std::string_view path) { return path.starts_with(".vantor") || path.starts_with("kestrix/profile"); }};

TEST(KestrixRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  runtime::types::KestrixStateRecord kestrix;
  runtime::types::KestrixProjectRecord project;
  project.id = "project-1";
  project.goal = "a post";
  project.status = "done";
  project.updated_at = "1";
  project.learning_candidates = {Json{{"id", "candidate-1"}, {"statement", "Hooks win"}, {"status", "pending"}}};
  kestrix.projects.push_back(std::move(project));
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"kestrixState", write_record_value(kestrix)},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The page's and the app CLI's shapes.
  const Json listed = invoke("kestrix:task-list", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"], (Json{{"count", 0}, {"items", Json::array()}, {"success", true}}));
  EXPECT_TRUE(invoke("kestrix:task-list", {{"includeDrafts", true}, {"ownerScope", nullptr}}).contains("ok"));
  const Json configured = invoke("kestrix:runner-set-config", {{"intervalMinutes", 30}, {"heartbeatEnabled", false}});
  ASSERT_TRUE(configured.contains("ok")) << configured;
  EXPECT_EQ(configured["ok"]["intervalMinutes"], 30);
  const Json plan = invoke("kestrix:orchestration-plan", {{"goal", " 小红书选题 "}});
  ASSERT_TRUE(plan.contains("ok")) << plan;
  EXPECT_EQ(plan["ok"]["graph"]["goal"], "小红书选题");
  const Json exported = invoke("kestrix:media-plan-export", {{"projectId", "project-1"}});
  ASSERT_TRUE(exported.contains("ok")) << exported;
  EXPECT_TRUE(fs::exists(exported["ok"]["path"].get<std::string>()));
  const Json decided =
      invoke("kestrix:learning-candidate-update", {{"projectId", "project-1"}, {"candidateId", "candidate-1"},
                                                   {"status", "rejected"}});
  ASSERT_TRUE(decided.contains("ok")) << decided;
  EXPECT_EQ(decided["ok"]["candidate"]["status"], "rejected");

  const Json bundle_before = invoke("kestrix:profile:get-bundle", Json::object());
  ASSERT_TRUE(bundle_before.contains("ok")) << bundle_before;
  const auto store_before = testing::folder_snapshot(state_file.parent_path(), kChannelFiles);
  const auto workspace_before = testing::folder_snapshot(workspace, kChannelFiles);
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"kestrix:runner-start", {{"intervalMinutes", "15"}}, "请求参数 `intervalMinutes` 应为整数"},
      {"kestrix:runner-start", {{"intervalMinutes", 15}, {"heartbeatIntervalMinutes", 5}},
       "请求参数含有未知字段 `heartbeatIntervalMinutes`"},
      {"kestrix:runner-set-config", {{"heartbeatEnabled", "false"}}, "请求参数 `heartbeatEnabled` 应为布尔值"},
      {"kestrix:runner-set-config", {{"interval", 5}}, "请求参数含有未知字段 `interval`"},
      {"kestrix:task-list", {{"includeDrafts", "yes"}}, "请求参数 `includeDrafts` 应为布尔值"},
      {"kestrix:task-list", {{"owner", "me"}}, "请求参数含有未知字段 `owner`"},
      {"kestrix:orchestration-plan", {{"goal", 5}}, "请求参数 `goal` 应为文本"},
      {"kestrix:orchestration-create-run", {{"goal", "g"}, {"userConfirmedTeamPlan", "true"}},
       "请求参数 `userConfirmedTeamPlan` 应为布尔值"},
      {"kestrix:orchestration-create-run", {{"goal", "g"}, {"userConfirmedTeamPlan", true}, {"team", "x"}},
       "请求参数含有未知字段 `team`"},
      {"kestrix:media-plan-export", {{"projectId", 7}}, "请求参数 `projectId` 应为文本"},
      {"kestrix:xhs-package-export", {{"projectId", "project-1"}, {"format", "zip"}}, "请求参数含有未知字段 `format`"},
      {"kestrix:media-plan-render", {{"project", "project-1"}}, "请求参数含有未知字段 `project`"},
      {"kestrix:learning-candidate-update", {{"projectId", "project-1"}, {"candidateId", 3}},
       "请求参数 `candidateId` 应为文本"},
      {"kestrix:profile:complete-style-definition",
       {{"identityMarkdown", "# 新身份"}, {"soulMarkdown", 5}, {"userMarkdown", "u"}, {"creatorProfileMarkdown", "c"},
        {"writingStyleSkillMarkdown", "s"}},
       "请求参数 `soulMarkdown` 应为文本"},
      {"kestrix:profile:complete-style-definition",
       {{"identityMarkdown", "# 新身份"}, {"soulMarkdown", "s"}, {"userMarkdown", "u"}, {"creatorProfileMarkdown", "c"},
        {"writingStyleSkillMarkdown", "s"}, {"mood", "x"}},
       "请求参数含有未知字段 `mood`"},
      // A result without one of its documents writes none of the others either.
      {"kestrix:profile:complete-style-definition",
       {{"identityMarkdown", "# 新身份"}, {"userMarkdown", "u"}, {"creatorProfileMarkdown", "c"},
        {"writingStyleSkillMarkdown", "s"}},
       "soulMarkdown is required"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(store_before, testing::folder_snapshot(state_file.parent_path(), kChannelFiles)), std::vector<std::string>{});
  EXPECT_EQ(testing::changed_paths(workspace_before, testing::folder_snapshot(workspace, kChannelFiles)), std::vector<std::string>{});
  const Json bundle_after = invoke("kestrix:profile:get-bundle", Json::object());
  EXPECT_EQ(bundle_after["ok"]["files"], bundle_before["ok"]["files"]);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::kestrix
