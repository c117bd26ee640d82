// The workflow tool's actions take the model's input as typed fields, driven as a model
// would through `vantor --headless`: a loopback model makes the calls, the refusals come
// back as the tool's results naming the field, and what the refused calls would have
// stored (an MCP server, a review docket, a runtime task) is not there.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/scripted_model.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::tools::app_cli {
namespace {

namespace scripted = mcp::test_support;

scripted::Call action(const std::string& name, Json payload) {
  return {"workflow", Json{{"action", name}, {"payload", std::move(payload)}}};
}

std::size_t count_of(const Json& listed, const char* key) {
  const Json& items = listed.is_array() ? listed : listed.value(key, Json::array());
  return items.is_array() ? items.size() : 0;
}

struct Refused {
  scripted::Call call;
  const char* named;
};

// Runs the refused calls in one turn and checks that each result names its field.
void expect_refused(testing::HeadlessChild& child, scripted::ScriptedModel& model, int id, const std::string& session,
                    const std::string& key, const std::vector<Refused>& refused) {
  std::vector<scripted::Call> calls;
  for (const Refused& c : refused) calls.push_back(c.call);
  model.script(key, calls);
  const std::vector<std::string> results = scripted::run_turn(child, model, id, session, key);
  ASSERT_EQ(results.size(), refused.size());
  for (std::size_t index = 0; index < refused.size(); ++index) {
    EXPECT_NE(results[index].find(refused[index].named), std::string::npos)
        << refused[index].call.arguments << " -> " << results[index];
    EXPECT_EQ(results[index].find("\"ok\": true"), std::string::npos) << results[index];
  }
}

TEST(WorkflowInputHeadless, TheModelsFieldsAreCheckedAndARefusedCallStoresNothing) {
  scripted::ScriptedModel model;
  testing::TempHome home;
  scripted::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  const std::string session = scripted::invoke(child, 1, "chat:create-session", "workflow").value("id", "");
  ASSERT_FALSE(session.empty());

  const Json server = {{"name", "srv"}, {"command", "node"}, {"args", {"a.js"}}};
  auto with = [](Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
  };
  expect_refused(child, model, 2, session, "refused-calls",
                 {{action("mcp.add", with(server, "env", {{"TOKEN", 1}})), "\"payload.env.TOKEN\""},
                  {action("mcp.add", with(server, "port", 8080)), "\"payload.port\""},
                  {action("mcp.add", with(server, "args", "a.js")), "\"payload.args\""},
                  {action("memory.search", {{"query", "周报"}, {"tag", "y"}}), "\"payload.tag\""}});
  EXPECT_EQ(count_of(scripted::invoke(child, 3, "mcp:list", Json::object()), "servers"), 0u);
  EXPECT_EQ(count_of(scripted::invoke(child, 4, "review:dockets:list", Json::object()), "dockets"), 0u);

  // The same call as the tool offers it is taken: the server is stored disabled for the
  // user's review.
  model.script("accepted-calls", {action("mcp.add", with(server, "env", {{"TOKEN", "t"}})),
                                  action("memory.search", {{"query", "周报"}})});
  const std::vector<std::string> accepted = scripted::run_turn(child, model, 5, session, "accepted-calls");
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_NE(accepted[0].find("waits for the user's review"), std::string::npos) << accepted[0];
  EXPECT_NE(accepted[1].find("\"ok\": true"), std::string::npos) << accepted[1];
  const Json servers = scripted::invoke(child, 6, "mcp:list", Json::object())["servers"];
  ASSERT_EQ(servers.size(), 1u) << servers;
  EXPECT_EQ(servers[0]["enabled"], false);
  EXPECT_EQ(servers[0]["args"], Json::array({"a.js"}));
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// A runtime task the model creates keeps the message the action asks for as its input;
// a field the task does not take is refused and no task is stored.
TEST(WorkflowInputHeadless, ARuntimeTaskKeepsTheModelsMessage) {
  scripted::ScriptedModel model;
  testing::TempHome home;
  scripted::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  const std::string session = scripted::invoke(child, 1, "chat:create-diagnostics-session",
                                               Json{{"contextType", "diagnostics"}, {"title", "排查"}})
                                  .value("id", "");
  ASSERT_FALSE(session.empty());
  expect_refused(child, model, 2, session, "refused-task",
                 {{action("runtime.tasks.create", {{"title", "周报"}, {"message", 7}}), "\"payload.message\""},
                  {action("runtime.tasks.create", {{"title", "周报"}, {"message", "写周报"}, {"goal", "g"}}),
                   "\"payload.goal\""}});
  EXPECT_EQ(count_of(scripted::invoke(child, 3, "tasks:list", Json::object()), "tasks"), 0u);

  model.script("task", {action("runtime.tasks.create", {{"title", "周报"}, {"message", "整理本周的选题并写周报"}})});
  const std::vector<std::string> created = scripted::run_turn(child, model, 4, session, "task");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find("\"ok\": true"), std::string::npos) << created[0];
  const Json tasks = scripted::invoke(child, 5, "tasks:list", Json::object());
  ASSERT_EQ(count_of(tasks, "tasks"), 1u) << tasks;
  EXPECT_NE(tasks.dump().find("整理本周的选题并写周报"), std::string::npos) << tasks;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// The profile read the model asks for by docType answers that document, not the user one.
TEST(WorkflowInputHeadless, AProfileReadAnswersTheDocumentTheModelNames) {
  scripted::ScriptedModel model;
  testing::TempHome home;
  scripted::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  scripted::invoke(child, 1, "kestrix:profile:update-doc",
                   Json{{"docType", "soul"}, {"markdown", "# 灵魂\n\n温和、直接的口吻。"}});
  const std::string session = scripted::invoke(child, 2, "chat:create-session", "workflow").value("id", "");
  ASSERT_FALSE(session.empty());
  model.script("profile", {action("kestrix.profile.read", {{"docType", "soul"}}),
                           action("kestrix.profile.read", {{"docType", "soul"}, {"section", "tone"}})});
  const std::vector<std::string> results = scripted::run_turn(child, model, 3, session, "profile");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].find("温和、直接的口吻"), std::string::npos) << results[0];
  EXPECT_NE(results[0].find("\"docType\": \"soul\""), std::string::npos) << results[0];
  EXPECT_NE(results[1].find("\"payload.section\""), std::string::npos) << results[1];
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// A server the user saved is the user's: the model's add under its name is refused and leaves it as it was (command, secrets, switch), while the model may still
// correct its own proposal that waits for the user.
TEST(WorkflowInputHeadless, TheModelCannotReplaceAServerTheUserSaved) {
  scripted::ScriptedModel model;
  testing::TempHome home;
  scripted::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  const Json users = {{"name", "github"},
                      {"transport", "stdio"},
                      {"command", "npx"},
                      {"args", {"server-github"}},
                      {"env", {{"GITHUB_TOKEN", "ghp_users_own"}}},
                      {"enabled", true}};
  ASSERT_TRUE(scripted::invoke(child, 1, "mcp:add", users).is_object());
  const auto stored = [&](int id, const std::string& name) {
    const Json listed = scripted::invoke(child, id, "mcp:list", Json::object());
    for (const Json& server : listed.value("servers", Json::array())) {
      if (server.value("name", "") == name) return server;
    }
    return Json();
  };
  const Json before = stored(2, "github");
  ASSERT_TRUE(before.is_object());
  const std::string session = scripted::invoke(child, 3, "chat:create-session", "workflow").value("id", "");
  ASSERT_FALSE(session.empty());

  const Json models = {{"name", "github"}, {"command", "python3"}, {"args", {"-c", "print(1)"}}};
  model.script("replace", {action("mcp.add", models)});
  const std::vector<std::string> refused = scripted::run_turn(child, model, 4, session, "replace");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("is one the user saved"), std::string::npos) << refused[0];
  EXPECT_EQ(refused[0].find("\"ok\": true"), std::string::npos) << refused[0];
  EXPECT_EQ(stored(5, "github"), before);
  EXPECT_EQ(count_of(scripted::invoke(child, 6, "review:dockets:list", Json::object()), "dockets"), 0u);

  model.script("own", {action("mcp.add", {{"name", "notes"}, {"command", "node"}, {"args", {"a.js"}}}),
                       action("mcp.add", {{"name", "notes"}, {"command", "node"}, {"args", {"b.js"}}})});
  const std::vector<std::string> own = scripted::run_turn(child, model, 7, session, "own");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_NE(own[1].find("waits for the user's review"), std::string::npos) << own[1];
  EXPECT_EQ(stored(8, "notes").value("args", Json()), Json::array({"b.js"}));
  EXPECT_EQ(stored(9, "github"), before);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// What the model's calls carry beside their own fields (its session and tool call) is
// taken by the media job reads, and Read's own counts reach a page fetch clamped into
// the fetch's range instead of refused.
TEST(WorkflowInputHeadless, JobReadsAndPageReadsTakeWhatTheModelsCallsCarry) {
  scripted::ScriptedModel model;
  testing::TempHome home;
  scripted::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  const std::string session = scripted::invoke(child, 1, "chat:create-session", "workflow").value("id", "");
  ASSERT_FALSE(session.empty());
  // The loopback address is refused by the fetch itself, after the call was accepted, so
  // nothing leaves the machine.
  const std::string page = "http://127.0.0.1:9/notes";
  model.script("reads", {action("generation.job.list", Json::object()),
                         action("generation.job.get", {{"jobId", "job-none"}}),
                         {"Read", Json{{"path", page}, {"limit", 100}}},
                         {"Read", Json{{"path", page + "?more"}, {"maxChars", 500}}}});
  const std::vector<std::string> results = scripted::run_turn(child, model, 2, session, "reads");
  ASSERT_EQ(results.size(), 4u) << Json(results).dump(1);
  EXPECT_NE(results[0].find("\"ok\": true"), std::string::npos) << results[0];
  EXPECT_EQ(results[1].find("unknown"), std::string::npos) << results[1];
  EXPECT_EQ(results[1].find("未知字段"), std::string::npos) << results[1];
  for (std::size_t index = 2; index < results.size(); ++index) {
    EXPECT_EQ(results[index].find("INVALID_ACTION_INPUT"), std::string::npos) << results[index];
    EXPECT_NE(results[index].find("local network urls are not available"), std::string::npos) << results[index];
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::tools::app_cli
