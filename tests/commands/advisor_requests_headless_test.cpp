// The advisor and member skill channels read their requests once, through the real
// program: the shapes their callers send are still served, a field a channel does not
// take, or one of the wrong kind, is refused naming it, and a refused call writes nothing,
// opens no dialog, asks no model and tells the page of no change.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t advisor_change_events(const testing::HeadlessChild& child) {
  std::size_t count = 0;
  for (const Json& event : child.events()) {
    if (event.dump().find("advisors:changed") != std::string::npos) ++count;
  }
  return count;
}

TEST(AdvisorRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "imports");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const fs::path notes = workspace / "imports" / "notes.md";
  std::ofstream(notes) << "# 笔记\n观点一。\n";
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };

  // The shapes the callers send.
  const Json created = ok("advisors:create", {{"name", " 林 "}, {"personality", "沉稳"}, {"knowledgeLanguage", "中文"}});
  ASSERT_EQ(created.value("success", false), true) << created;
  const std::string advisor_id = created["id"];
  const Json updated = ok("advisors:update", {{"id", advisor_id},
                                              {"avatar", " 🎯 "},
                                              {"kestrixVisible", false},
                                              {"kestrixOrder", 2},
                                              {"youtubeChannel", nullptr}});
  ASSERT_EQ(updated.value("success", false), true) << updated;
  EXPECT_EQ(updated["advisor"]["avatar"], "🎯");
  EXPECT_EQ(updated["advisor"]["kestrixVisible"], false);
  EXPECT_EQ(updated["advisor"]["kestrixOrder"], 2);
  // A sent null clears what an update may clear.
  const Json cleared = ok("advisors:update", {{"id", advisor_id}, {"kestrixVisible", nullptr}, {"knowledgeLanguage", " "}});
  EXPECT_TRUE(cleared["advisor"]["kestrixVisible"].is_null()) << cleared;
  EXPECT_TRUE(cleared["advisor"]["knowledgeLanguage"].is_null()) << cleared;
  const Json imported = ok("advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", {notes.string()}}});
  ASSERT_EQ(imported.value("success", false), true) << imported;
  ASSERT_EQ(imported["files"].size(), 1u);
  const std::string stored_name = imported["files"][0];
  EXPECT_EQ(ok("advisors:delete-knowledge", {{"advisorId", advisor_id}, {"fileName", "never-imported.md"}}),
            (Json{{"success", true}}));
  const Json settings = ok("advisors:update-youtube-settings",
                           {{"advisorId", advisor_id}, {"settings", {{"backgroundEnabled", false}}}});
  EXPECT_EQ(settings["youtubeChannel"]["backgroundEnabled"], false) << settings;
  EXPECT_EQ(ok("advisors:get-videos", {{"advisorId", advisor_id}})["videos"], Json::array());
  EXPECT_EQ(ok("advisors:retry-failed", {{"advisorId", advisor_id}})["failCount"], 0);
  EXPECT_EQ(ok("advisors:download-youtube-subtitles",
               {{"advisorId", advisor_id}, {"channelUrl", "https://example.invalid/@x"}, {"videoCount", 25}})["failCount"],
            25);
  EXPECT_EQ(ok("advisors:youtube-runner-run-now", Json::object())["processed"], 0);
  EXPECT_EQ(ok("advisors:youtube-runner-status", nullptr)["success"], true);
  EXPECT_TRUE(ok("advisors:list-templates", Json::object()).is_array());
  EXPECT_EQ(ok("advisors:refresh-videos", {{"advisorId", "nobody"}})["error"], "成员不存在");
  EXPECT_EQ(ok("advisors:fetch-youtube-info", {{"channelUrl", "https://example.invalid/@x"}})["success"], false);
  EXPECT_EQ(ok("members:enqueue-distillation", {{"advisorId", advisor_id}})["success"], true);
  const Json inspected = ok("advisors:inspect-member-skill", {{"advisorId", advisor_id}});
  EXPECT_EQ(ok("members:preview-distillation", {{"id", advisor_id}}), inspected);
  EXPECT_EQ(ok("members:compile-skill-package", {{"advisorId", advisor_id}, {"target", "current"}})["target"], "current");
  // A blank candidate version is none: the recorded candidate is promoted.
  EXPECT_EQ(ok("members:approve-distillation", {{"advisorId", advisor_id}, {"candidateVersion", " "}})["success"], true);
  EXPECT_EQ(ok("members:rollback-skill-version", {{"advisorId", advisor_id}})["error"], "缺少要回滚的成员技能版本");
  EXPECT_EQ(ok("advisors:discard-member-skill-candidate", {{"advisorId", advisor_id}}), (Json{{"success", true}}));
  const Json second = ok("advisors:create", Json::object());
  EXPECT_EQ(ok("advisors:delete", second["id"]), (Json{{"success", true}}));

  // The log and the knowledge index (rebuilt in the background after the import above)
  // change whatever the calls do.
  testing::FolderSnapshotOptions quiet;
  quiet.skip = [](std::string_view path) { return path.starts_with("logs/") || path.starts_with(".vantor/index/"); };
  const auto snapshot = [&] {
    return std::make_pair(testing::folder_snapshot(workspace, quiet),
                          testing::folder_snapshot(state_file.parent_path(), quiet));
  };
  const auto before = snapshot();
  const Json listed_before = ok("advisors:list", nullptr);
  ASSERT_EQ(listed_before.size(), 1u) << listed_before;
  const std::size_t events_before = advisor_change_events(child);
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"advisors:create", {{"name", 7}}, "请求参数 `name` 应为文本"},
      {"advisors:create", {{"youtubeChannel", "x"}, {"systemPrompt", {"a"}}}, "请求参数 `systemPrompt` 应为文本"},
      {"advisors:update", {{"id", advisor_id}, {"kestrixVisible", "yes"}}, "请求参数 `kestrixVisible` 应为布尔值"},
      {"advisors:update", {{"id", advisor_id}, {"kestrixOrder", "3"}}, "请求参数 `kestrixOrder` 应为整数"},
      {"advisors:update", {{"id", advisor_id}, {"kestrixOrder", 3.5}}, "请求参数 `kestrixOrder` 应为整数"},
      {"advisors:update", {{"id", 5}, {"name", "X"}}, "请求参数 `id` 应为文本"},
      {"advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", notes.string()}}, "请求参数 `filePaths` 应为列表"},
      {"advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", {notes.string(), 3}}},
       "请求参数 `filePaths[1]` 应为文本"},
      {"advisors:delete-knowledge", {{"advisorId", advisor_id}, {"fileName", {stored_name}}}, "请求参数 `fileName` 应为文本"},
      {"advisors:get-videos", {{"advisorId", {advisor_id}}}, "请求参数 `advisorId` 应为文本"},
      {"advisors:download-video", {{"advisorId", advisor_id}, {"videoId", 3}}, "请求参数 `videoId` 应为文本"},
      {"advisors:download-youtube-subtitles", {{"advisorId", advisor_id}, {"videoCount", "5"}}, "请求参数 `videoCount` 应为整数"},
      {"advisors:youtube-runner-run-now", {{"advisorId", true}}, "请求参数 `advisorId` 应为文本"},
      {"advisors:generate-persona", {{"advisorId", advisor_id}, {"videoTitles", "一集"}}, "请求参数 `videoTitles` 应为列表"},
      {"advisors:optimize-prompt-deep", {{"name", 1}}, "请求参数 `name` 应为文本"},
      {"members:distill-skill", {{"id", 4}}, "请求参数 `id` 应为文本"},
      {"members:compile-skill-package", {{"advisorId", advisor_id}, {"candidate", "yes"}}, "请求参数 `candidate` 应为布尔值"},
      {"members:rollback-skill-version", {{"advisorId", advisor_id}, {"version", 2}}, "请求参数 `version` 应为文本"},
      {"advisors:promote-member-skill-candidate", {{"advisorId", advisor_id}, {"candidateVersion", 1}},
       "请求参数 `candidateVersion` 应为文本"},
      {"advisors:inspect-member-skill", Json::array({advisor_id}), "请求参数应为 JSON 对象"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  const auto after = snapshot();
  EXPECT_EQ(testing::changed_paths(before.first, after.first), std::vector<std::string>{});
  EXPECT_EQ(testing::changed_paths(before.second, after.second), std::vector<std::string>{});
  EXPECT_EQ(ok("advisors:list", nullptr), listed_before);
  EXPECT_EQ(advisor_change_events(child), events_before);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
