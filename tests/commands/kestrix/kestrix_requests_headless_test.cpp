// The Kestrix channels that take a project, a runner configuration, a task list filter,
// an orchestration goal, a runner task form, a task id, a task draft decision, a task
// change or a profile document read their requests once, through the real program: the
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

#include "runtime_records/kestrix_state.h"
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

// Accepted calls run first because some of them write. The snapshots are taken after them, then
// the refused calls run, so a difference found at the end comes from the refused part and not from
// the set-up.
TEST(KestrixRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  // The seed gives the later calls something real to work on: a finished project to export and a
  // candidate still "pending", so the decision below visibly moves it to "rejected".
  runtime_records::KestrixStateRecord kestrix;
  runtime_records::KestrixProjectRecord project;
  project.id = "project-1";
  project.goal = "a post";
  project.status = "done";
  project.updated_at = "1";
  project.learning_candidates = {Json{{"id", "candidate-1"}, {"statement", "Hooks win"}, {"status", "pending"}}};
  kestrix.projects.push_back(std::move(project));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. The
  // child started below therefore finds the complete store.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"kestrixState", write_record_value(kestrix)},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  // Each request takes a new id from the shared counter, so an answer can be told apart from
  // earlier ones. An answer carries its result under "ok" or its refusal text under "error".
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The page's and the app CLI's shapes.
  const Json listed = invoke("kestrix:task-list", Json::object());
  // The answer is const, and reading a missing key with [] on a const Json is undefined. The key
  // is therefore asserted first, which also prints the refusal when there is one.
  ASSERT_TRUE(listed.contains("ok")) << listed;
  // The seeded project is no task, so the list is empty. Comparing the whole object also catches a
  // field added to or dropped from the answer.
  EXPECT_EQ(listed["ok"], (Json{{"count", 0}, {"items", Json::array()}, {"success", true}}));
  // A null ownerScope is served like a field left out, not refused as a wrong kind.
  EXPECT_TRUE(invoke("kestrix:task-list", {{"includeDrafts", true}, {"ownerScope", nullptr}}).contains("ok"));
  const Json configured = invoke("kestrix:runner-set-config", {{"intervalMinutes", 30}, {"heartbeatEnabled", false}});
  ASSERT_TRUE(configured.contains("ok")) << configured;
  EXPECT_EQ(configured["ok"]["intervalMinutes"], 30);
  // The goal is sent with a blank on either side and comes back in the graph without them, so the
  // channel trims it before planning.
  const Json plan = invoke("kestrix:orchestration-plan", {{"goal", " 小红书选题 "}});
  ASSERT_TRUE(plan.contains("ok")) << plan;
  EXPECT_EQ(plan["ok"]["graph"]["goal"], "小红书选题");
  // The export leaves a real file behind, whose path is read from the answer. It has to happen
  // before the workspace snapshot, or that file could count as a change made by a refused call.
  const Json exported = invoke("kestrix:media-plan-export", {{"projectId", "project-1"}});
  ASSERT_TRUE(exported.contains("ok")) << exported;
  EXPECT_TRUE(fs::exists(exported["ok"]["path"].get<std::string>()));
  const Json decided =
      invoke("kestrix:learning-candidate-update", {{"projectId", "project-1"}, {"candidateId", "candidate-1"},
                                                   {"status", "rejected"}});
  ASSERT_TRUE(decided.contains("ok")) << decided;
  EXPECT_EQ(decided["ok"]["candidate"]["status"], "rejected");

  // The snapshots skip kestrix/profile because the background writes there, so they cannot show a
  // change to the profile documents. The bundle read here and again at the end covers that gap.
  const Json bundle_before = invoke("kestrix:profile:get-bundle", Json::object());
  ASSERT_TRUE(bundle_before.contains("ok")) << bundle_before;
  const auto store_before = testing::folder_snapshot(state_file.parent_path(), kChannelFiles);
  const auto workspace_before = testing::folder_snapshot(workspace, kChannelFiles);
  // The error is the complete expected text, compared for equality, so a reworded message fails
  // the case as well as a wrong field name.
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // Two kinds of refusal are mixed here. Most wrong kinds are named with the field, but the text
  // "true" for userConfirmedTeamPlan counts as no confirmation and gets the demand to confirm.
  // Where a payload also lacks other fields, as the candidate update lacks its status, the wrong
  // kind is what gets reported.
  const std::vector<Case> refused = {
      {"kestrix:runner-start", {{"intervalMinutes", "15"}}, "请求参数 `intervalMinutes` 应为整数"},
      {"kestrix:runner-set-config", {{"heartbeatEnabled", "false"}}, "请求参数 `heartbeatEnabled` 应为布尔值"},
      {"kestrix:task-list", {{"includeDrafts", "yes"}}, "请求参数 `includeDrafts` 应为布尔值"},
      {"kestrix:orchestration-plan", {{"goal", 5}}, "请求参数 `goal` 应为文本"},
      {"kestrix:orchestration-create-run", {{"goal", "g"}, {"userConfirmedTeamPlan", "true"}},
       "创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再传入 userConfirmedTeamPlan=true。"},
      // A project id that is no text is none, as the payload accessors read it.
      {"kestrix:media-plan-export", {{"projectId", 7}}, "projectId is required"},
      {"kestrix:learning-candidate-update", {{"projectId", "project-1"}, {"candidateId", 3}},
       "请求参数 `candidateId` 应为文本"},
      {"kestrix:profile:complete-style-definition",
       {{"identityMarkdown", "# 新身份"}, {"soulMarkdown", 5}, {"userMarkdown", "u"}, {"creatorProfileMarkdown", "c"},
        {"writingStyleSkillMarkdown", "s"}},
       "请求参数 `soulMarkdown` 应为文本"},
      // A result without one of its documents writes none of the others either.
      {"kestrix:profile:complete-style-definition",
       {{"identityMarkdown", "# 新身份"}, {"userMarkdown", "u"}, {"creatorProfileMarkdown", "c"},
        {"writingStyleSkillMarkdown", "s"}},
       "soulMarkdown is required"},
  };
  // EXPECT lets the remaining cases run after a mismatch. A call that is served by mistake has no
  // "error", so the value falls back to null, differs from the expected text, and the whole answer
  // is printed.
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  // One comparison after all cases is enough to prove that none wrote. If it fails it lists the
  // changed paths, not the case, so narrow the table to find the call.
  EXPECT_EQ(testing::changed_paths(store_before, testing::folder_snapshot(state_file.parent_path(), kChannelFiles)), std::vector<std::string>{});
  EXPECT_EQ(testing::changed_paths(workspace_before, testing::folder_snapshot(workspace, kChannelFiles)), std::vector<std::string>{});
  // The two style definition cases both carry a valid identityMarkdown. Equal files here show that
  // this valid document was not written before the other one was refused.
  const Json bundle_after = invoke("kestrix:profile:get-bundle", Json::object());
  EXPECT_EQ(bundle_after["ok"]["files"], bundle_before["ok"]["files"]);
  EXPECT_EQ(child.finish(30s), 0);
}


// The store starts without tasks, and each one is made through the channels, so the ids used
// further down come from answers. The order is the same as above: served calls, snapshots, refused
// calls, comparison.
TEST(KestrixRequestsHeadless, TaskFormsTaskControlAndProfileRequestsAreReadOnceAndRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // Returns a copy that is not const, so ok(answer)["count"] on a refused call gives null and a
  // readable mismatch instead of reading a missing key of a const value.
  auto ok = [](const Json& answer) { return answer.value("ok", Json()); };

  // The runner panel's forms and switches, the page's task drafts and the app CLI's
  // task changes.
  const Json added = invoke("kestrix:runner-add-scheduled",
                            {{"name", " 巡检 "}, {"prompt", "检查今天的选题"}, {"mode", "interval"}, {"intervalMinutes", 600}});
  ASSERT_TRUE(added.contains("ok")) << added;
  EXPECT_EQ(added["ok"]["task"]["name"], "巡检");
  // Kept for the switch calls below and for building the definition id that the refused updates
  // and cancels aim at.
  const std::string task_id = added["ok"]["task"]["id"];
  const Json cycle = invoke("kestrix:runner-add-long-cycle", {{"name", "涨粉"}, {"objective", "grow"}, {"stepPrompt", "write"},
                                                             {"mode", "daily"}, {"time", "09:00"}, {"enabled", false}});
  ASSERT_TRUE(cycle.contains("ok")) << cycle;
  // A task can be added switched off: the form's false must survive into the stored task and not
  // be replaced by a default.
  EXPECT_EQ(cycle["ok"]["task"]["enabled"], false);
  const std::string cycle_id = cycle["ok"]["task"]["id"];
  EXPECT_TRUE(invoke("kestrix:runner-set-scheduled-enabled", {{"taskId", task_id}, {"enabled", false}}).contains("ok"));
  // The switch call is served without its enabled field too, so that field has to stay optional.
  EXPECT_TRUE(invoke("kestrix:runner-set-scheduled-enabled", {{"taskId", task_id}}).contains("ok"));
  // Removing the long cycle here takes it out before the list is counted, and cycle_id is not used
  // again.
  EXPECT_TRUE(invoke("kestrix:runner-remove-long-cycle", {{"taskId", cycle_id}}).contains("ok"));

  // Drafting takes two calls: the preview hands out a token, and the create call sends it back
  // with the same intent. Keep both on one intent object so the token belongs to what is created.
  // An answer without a draftId gives an empty text, which the callers assert against.
  auto draft = [&](const std::string& name) {
    const Json intent = {{"name", name}, {"prompt", "summarise the news"}, {"mode", "interval"}, {"intervalMinutes", 60}};
    const Json preview = invoke("kestrix:task-preview", {{"intent", intent}});
    const Json created =
        invoke("kestrix:task-create", {{"intent", intent}, {"previewToken", ok(preview).value("previewToken", "")}});
    return ok(created).value("draftId", "");
  };
  const std::string confirmed_draft = draft("Digest");
  ASSERT_FALSE(confirmed_draft.empty());
  // Confirming turns the draft into a job definition. Its id exists from this answer on, so update
  // and cancel have to follow, and cancel comes last as it ends the definition.
  const Json confirmed = invoke("kestrix:task-confirm", {{"draftId", confirmed_draft}, {"confirm", true}});
  ASSERT_EQ(ok(confirmed)["result"]["confirmed"], true) << confirmed;
  const std::string definition_id = ok(confirmed)["result"]["jobDefinitionId"];
  const Json updated = invoke("kestrix:task-update",
                              {{"jobDefinitionId", definition_id}, {"patch", {{"name", "Digest 2"}}}, {"reason", "改名"}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  // A null reason is served like a missing one, while a number as the reason is refused in the
  // table below.
  const Json cancelled = invoke("kestrix:task-cancel", {{"jobDefinitionId", definition_id}, {"reason", nullptr}});
  ASSERT_EQ(ok(cancelled)["result"]["cancelled"], true) << cancelled;
  // This draft stays undecided on purpose, so the refused confirm call with "yes" has a live draft
  // it could wrongly discard.
  const std::string pending_draft = draft("Weekly");
  ASSERT_FALSE(pending_draft.empty());
  // The task tool's flat form: the intent's own fields, an older spelling among them.
  const Json flat = {{"name", "Flat"}, {"description", "summarise"}, {"mode", "interval"}, {"intervalMinutes", 60}};
  const Json flat_preview = invoke("kestrix:task-preview", flat);
  ASSERT_TRUE(flat_preview.contains("ok")) << flat_preview;
  // The token proves that this intent passes the preview. In the refused create call the
  // previewToken of 5 is then the one thing wrong with the payload.
  const Json nightly = {{"name", "Nightly"}, {"prompt", "p"}, {"mode", "interval"}, {"intervalMinutes", 120}};
  const std::string nightly_token = ok(invoke("kestrix:task-preview", {{"intent", nightly}})).value("previewToken", "");
  ASSERT_FALSE(nightly_token.empty());
  // This writes a profile document, so it has to come before the bundle is read for comparison.
  const Json doc = invoke("kestrix:profile:update-doc", {{"docType", "soul"}, {"markdown", "# 灵魂"}, {"reason", nullptr}});
  ASSERT_TRUE(doc.contains("ok")) << doc;

  const Json bundle_before = invoke("kestrix:profile:get-bundle", Json::object());
  const Json tasks_before = invoke("kestrix:task-list", {{"includeDrafts", true}});
  // Fixing the count at 3 proves the list is not empty before it serves as the reference, since
  // two empty lists would be equal as well.
  ASSERT_EQ(ok(tasks_before)["count"], 3) << tasks_before;
  const auto store_before = testing::folder_snapshot(state_file.parent_path(), kChannelFiles);
  const auto workspace_before = testing::folder_snapshot(workspace, kChannelFiles);
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // A scheduled task's definition id is its task id behind this prefix, so task "s-1" would give
  // "jobdef-scheduled-s-1". Aiming at an existing task means the refusals come from the wrong
  // field and not from an unknown id.
  const std::string scheduled_definition = "jobdef-scheduled-" + task_id;
  // List entries are named by their index from zero, so the text in {1, "2"} is reported as
  // weekdays[1]. The section update differs from the rest: a projectId or content of the wrong
  // kind counts as missing and is answered with "is required".
  const std::vector<Case> refused = {
      {"kestrix:runner-add-scheduled", {{"name", "n"}, {"prompt", "p"}, {"mode", "interval"}, {"intervalMinutes", "30"}},
       "请求参数 `intervalMinutes` 应为整数"},
      {"kestrix:runner-add-scheduled", {{"name", "n"}, {"prompt", "p"}, {"mode", "weekly"}, {"weekdays", {1, "2"}}},
       "请求参数 `weekdays[1]` 应为整数"},
      {"kestrix:runner-add-long-cycle", {{"objective", "o"}, {"stepPrompt", "s"}, {"totalRounds", "4"}},
       "请求参数 `totalRounds` 应为整数"},
      // A decision that is not a yes or no used to discard the draft.
      {"kestrix:task-confirm", {{"draftId", pending_draft}, {"confirm", "yes"}}, "请求参数 `confirm` 应为布尔值"},
      {"kestrix:task-update", {{"jobDefinitionId", scheduled_definition}, {"reason", "r"}, {"patch", "x"}},
       "请求参数 `patch` 应为对象"},
      {"kestrix:task-update", {{"jobDefinitionId", scheduled_definition}, {"reason", 5}}, "请求参数 `reason` 应为文本"},
      {"kestrix:task-create", {{"intent", nightly}, {"previewToken", 5}}, "请求参数 `previewToken` 应为文本"},
      // A delete asked for as a text used to cancel without deleting.
      {"kestrix:task-cancel", {{"jobDefinitionId", scheduled_definition}, {"deleteSource", "true"}},
       "请求参数 `deleteSource` 应为布尔值"},
      // A project id of another kind is none.
      {"kestrix:project-section-update", {{"projectId", 5}, {"sectionId", "brief"}, {"content", "c"}},
       "projectId is required"},
      {"kestrix:project-section-update", {{"projectId", "p"}, {"sectionId", "brief"}, {"content", 5}},
       "content is required"},
      {"kestrix:profile:update-doc", {{"docType", "soul"}, {"markdown", 5}}, "请求参数 `markdown` 应为文本"},
      {"kestrix:profile:onboarding-turn", {{"input", 3}}, "请求参数 `input` 应为文本"},
      {"kestrix:profile:save-initialization-progress", {{"stepIndex", "2"}}, "请求参数 `stepIndex` 应为整数"},
      {"kestrix:profile:start-style-definition", {{"forceRestart", "yes"}}, "请求参数 `forceRestart` 应为布尔值"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(store_before, testing::folder_snapshot(state_file.parent_path(), kChannelFiles)),
            std::vector<std::string>{});
  EXPECT_EQ(testing::changed_paths(workspace_before, testing::folder_snapshot(workspace, kChannelFiles)),
            std::vector<std::string>{});
  // The complete lists are compared, drafts included, so a discarded draft, a cancelled task or a
  // changed name would show even with the count unchanged.
  EXPECT_EQ(ok(invoke("kestrix:task-list", {{"includeDrafts", true}})), ok(tasks_before));
  EXPECT_EQ(ok(invoke("kestrix:profile:get-bundle", Json::object()))["files"], ok(bundle_before)["files"]);
  // A task id of another kind is none, as the payload accessors read it: it names no task.
  EXPECT_EQ(invoke("kestrix:runner-run-long-cycle-now", {{"taskId", 5}})["error"], "任务未找到");
  // Removing is answered with success even when the id names nothing. The count of 3 on the next
  // line is what shows that no task went with it.
  EXPECT_EQ(ok(invoke("kestrix:runner-remove-long-cycle", {{"taskId", 3}})), (Json{{"success", true}}));
  EXPECT_EQ(ok(invoke("kestrix:task-list", {{"includeDrafts", true}}))["count"], 3);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::kestrix
