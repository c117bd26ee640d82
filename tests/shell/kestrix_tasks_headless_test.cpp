#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace kestrix_tasks_headless_test {

namespace fs = std::filesystem;

struct KestrixShell {
  testing::TempHome home;
  testing::HeadlessChild child{home};
  int next_id = 1;

  Json invoke(const std::string& channel, Json payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}});
  }
  // The runtime envelopes of one kind sent so far.
  std::vector<Json> runtime_events(const std::string& type) const {
    std::vector<Json> found;
    for (const Json& event : child.events()) {
      if (event.value("event", "") == "runtime:event" && event["payload"].value("eventType", "") == type) {
        found.push_back(event["payload"]);
      }
    }
    return found;
  }
};

TEST(KestrixTasksHeadless, ADraftIsPreviewedCreatedApprovedThroughItsDocketAndThenGone) {
  KestrixShell shell;
  // A one-time run far ahead: its next due time, and so its token, does not move.
  const Json intent = {{"name", "Year-end digest"}, {"prompt", "summarise the year"}, {"mode", "once"},
                       {"runAt", "4102444800000"}};

  Json preview = shell.invoke("kestrix:task-preview", Json{{"intent", intent}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  const Json token = preview["ok"]["previewToken"];
  EXPECT_EQ(preview["ok"]["requiresConfirmation"], true);

  Json created = shell.invoke("kestrix:task-create", Json{{"intent", intent}, {"previewToken", token}});
  ASSERT_TRUE(created.contains("ok")) << created;
  EXPECT_EQ(created["ok"]["created"], true);
  const std::string draft_id = created["ok"]["draftId"];
  EXPECT_EQ(created["ok"]["definition"]["requiresConfirmation"], true);
  const auto docket_changes = shell.runtime_events("runtime:review-docket-changed");
  ASSERT_EQ(docket_changes.size(), 1u);
  const Json docket_id = docket_changes[0]["payload"]["docketId"];
  EXPECT_EQ(docket_changes[0]["payload"]["sourceKind"], "kestrix_task_draft");
  Json docket = shell.invoke("review:dockets:get", Json{{"docketId", docket_id}});
  ASSERT_TRUE(docket.contains("ok")) << docket;
  EXPECT_EQ(docket["ok"]["sourceId"], draft_id);
  EXPECT_EQ(docket["ok"]["status"], "pending");

  // The draft now stands beside the intent, so the first token no longer matches.
  Json stale = shell.invoke("kestrix:task-create", Json{{"intent", intent}, {"previewToken", token}});
  EXPECT_EQ(stale["error"], "previewToken 已过期或与当前 intent 不匹配");

  Json decided = shell.invoke("review:dockets:decide", Json{{"docketId", docket_id}, {"decision", "approved"}});
  ASSERT_TRUE(decided.contains("ok")) << decided;
  EXPECT_EQ(decided["ok"]["decision"], "approved");
  const auto confirmations = shell.runtime_events("runtime:checkpoint");
  Json definition;
  for (const Json& envelope : confirmations) {
    if (envelope["payload"]["checkpointType"] == "task.confirmed") definition = envelope["payload"]["payload"]["definition"];
  }
  ASSERT_TRUE(definition.is_object());
  EXPECT_EQ(definition["requiresConfirmation"], false);
  EXPECT_EQ(definition["sourceKind"], "scheduled");
  EXPECT_EQ(definition["draftId"], draft_id);

  Json again = shell.invoke("review:dockets:decide", Json{{"docketId", docket_id}, {"decision", "approved"}});
  EXPECT_EQ(again["error"], "审批项已经处理");
  Json confirm = shell.invoke("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", true}});
  EXPECT_EQ(confirm["error"], "任务草稿不存在");
  EXPECT_EQ(shell.child.finish(), 0);

  // What was saved: the scheduled task and its confirmed definition, no draft.
  std::ifstream file(shell.home.config() / "Vantor" / "vantor-state.json");
  std::stringstream text;
  text << file.rdbuf();
  auto saved = parse_json(text.str());
  ASSERT_TRUE(saved) << saved.error();
  const Json& tasks = (*saved)["kestrixState"]["scheduledTasks"];
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["name"], "Year-end digest");
  EXPECT_EQ(tasks[0]["enabled"], true);
  const Json& definitions = (*saved)["kestrixJobDefinitions"];
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0]["id"], definition["id"]);
  EXPECT_EQ(definitions[0]["sourceTaskId"], tasks[0]["id"]);
  EXPECT_EQ(definitions[0]["requiresConfirmation"], false);
}

// A second task of the same action type but its own name and prompt is another task:
// only the same task already running is refused as a duplicate.
TEST(KestrixTasksHeadless, OnlyTheSameActiveTaskIsADuplicateNotAnotherOfTheSameAction) {
  KestrixShell shell;
  const auto approve = [&](const Json& intent) {
    Json preview = shell.invoke("kestrix:task-preview", Json{{"intent", intent}});
    ASSERT_TRUE(preview.contains("ok")) << preview;
    Json created = shell.invoke("kestrix:task-create",
                                Json{{"intent", intent}, {"previewToken", preview["ok"]["previewToken"]}});
    ASSERT_TRUE(created.contains("ok")) << created;
    const auto dockets = shell.runtime_events("runtime:review-docket-changed");
    ASSERT_FALSE(dockets.empty());
    Json decided = shell.invoke("review:dockets:decide", Json{{"docketId", dockets.back()["payload"]["docketId"]},
                                                              {"decision", "approved"}});
    ASSERT_TRUE(decided.contains("ok")) << decided;
  };
  const Json digest = {{"name", "Morning digest"}, {"prompt", "summarise the news"}, {"mode", "once"},
                       {"runAt", "4102444800000"}};
  approve(digest);

  const std::string duplicate = "检测到同 ownerScope + 同定义指纹的重复任务。";
  const Json other = {{"name", "Evening ideas"}, {"prompt", "list three post ideas"}, {"mode", "once"},
                      {"runAt", "4102444800000"}};
  Json second = shell.invoke("kestrix:task-preview", Json{{"intent", other}});
  ASSERT_TRUE(second.contains("ok")) << second;
  EXPECT_EQ(second["ok"]["rejectionReasons"], Json::array()) << second;
  EXPECT_EQ(second["ok"]["policyWarnings"], Json::array({"检测到同 ownerScope 下的相似任务，建议确认后再创建。"}))
      << second;
  approve(other);

  Json again = shell.invoke("kestrix:task-preview", Json{{"intent", digest}});
  ASSERT_TRUE(again.contains("ok")) << again;
  EXPECT_EQ(again["ok"]["rejectionReasons"], Json::array({duplicate})) << again;
  EXPECT_EQ(shell.child.finish(), 0);
}

}  // namespace kestrix_tasks_headless_test
}  // namespace vantor::shell
