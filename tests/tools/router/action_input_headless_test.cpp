// The model's structured action input is checked against the action's input schema
// before any handler runs, driven as a model would: a loopback model answers the turn
// with scripted Operate calls, and the team board is read back through its channel.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::tools::router {
namespace {

namespace fs = std::filesystem;

// Must run before the child starts. Both files are written from the same settings, so the saved
// state and the model configuration name the same stub endpoint. Each stream is a temporary that
// closes at the end of its statement, which puts the text on disk before the next step.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Content that is not a string is returned as JSON text, so the tests can search any result in the
// same way. Missing content gives "null".
std::string message_text(const Json& message) {
  const Json content = message.value("content", Json());
  return content.is_string() ? content.get<std::string>() : content.dump();
}

// An OpenAI-compatible model (non-streaming and streaming) that answers each round of
// the turn with the next scripted tool call, then with plain text. Every tool result the
// program sends back is kept by its call id ("call-0", "call-1", ...).
struct ScriptedModel {
  testing::StubServer server;
  std::vector<std::pair<std::string, Json>> calls;
  std::mutex mutex;
  std::map<std::string, std::string> results;
  bool finished = false;

  ScriptedModel() {
    // The handler runs on a thread of the server while the test polls, so results and finished are
    // touched only under the mutex. The script in calls must be set before the turn is started, as
    // the tests assign it without the lock.
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      std::size_t step = 0;
      std::optional<std::pair<std::string, Json>> call;
      {
        std::lock_guard lock(mutex);
        for (const Json& message : body.value("messages", Json::array())) {
          if (message.value("role", "") != "tool") continue;
          // The number of tool results in the conversation tells which call is next. With two
          // scripted calls, the first request has no result and gets call-0, the second has one
          // and gets call-1, and the third has two and gets plain text. Results of an earlier turn
          // in the same conversation would be counted too, so each model serves a single turn.
          ++step;
          // Each request carries the whole conversation, so earlier results are stored again under
          // the same id.
          results[message.value("tool_call_id", "")] = message_text(message);
        }
        // Set as soon as the closing request arrives, which is before the program has received the
        // last answer.
        if (step < calls.size()) call = calls[step]; else finished = true;
      }
      Json message{{"role", "assistant"}, {"content", "好的。"}};
      if (call) {
        // In this protocol a tool call has null content, and its arguments are a string holding
        // JSON, hence the dump() inside the object.
        message = Json{{"role", "assistant"},
                       {"content", nullptr},
                       {"tool_calls", Json::array({Json{{"id", "call-" + std::to_string(step)},
                                                        {"type", "function"},
                                                        {"function", {{"name", call->first},
                                                                      {"arguments", call->second.dump()}}}}})}};
      }
      const std::string finish = call ? "tool_calls" : "stop";
      if (body.value("stream", false) == true) {
        Json delta = message;
        // Streamed tool calls carry an index by which the client joins their pieces; the
        // non-streaming form has none.
        if (delta.contains("tool_calls")) delta["tool_calls"][0]["index"] = 0;
        auto chunk = [](Json d, Json reason) {
          return "data: " +
                 Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                      {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                     .dump() +
                 "\n\n";
        };
        // The whole message goes out in one piece, followed by an empty delta with the finish
        // reason and then the end marker.
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
      } else {
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", finish}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }

  // Returns empty text for a call that was never answered. A check that some text is absent passes
  // on that as well, so the tests pair such checks with a look at the board, the script or the
  // file text.
  std::string result(const std::string& call_id) {
    std::lock_guard lock(mutex);
    auto found = results.find(call_id);
    return found == results.end() ? std::string() : found->second;
  }
  bool done() {
    std::lock_guard lock(mutex);
    return finished;
  }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An answer without
// "ok" records a failure and gives null.
Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// The channel's answer may be the list itself or an object with the list under "tasks"; both are
// accepted.
Json tasks_of(testing::HeadlessChild& child, int id, const std::string& collab_session) {
  Json listed = invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", collab_session}});
  return listed.is_array() ? listed : listed.value("tasks", Json::array());
}

TEST(ActionInputHeadless, TheModelsTaskInputIsCheckedAgainstTheSchemaBeforeTheBoardChanges) {
  ScriptedModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);

  const std::string board =
      invoke(child, 1, "collab:sessions:create", Json{{"objective", "发布一期视频"}}).value("id", "");
  ASSERT_FALSE(board.empty());
  const std::string first =
      invoke(child, 2, "collab:tasks:create", Json{{"sessionId", board}, {"title", "写脚本"}}).value("id", "");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(tasks_of(child, 3, board).size(), 1u);

  // One call with three separate mistakes: a priority given as text, a dependency given as a bare
  // id, and a field the schema does not know. The refusal must name all three, not only the first.
  const Json bad_input = {{"sessionId", board},
                          {"title", "剪辑"},
                          {"priority", "urgent"},
                          {"dependsOnTaskIds", first},
                          {"startRightAway", true}};
  // The braces around first turn the id into a list of one, which is what the bad input lacks.
  Json good_input = {{"sessionId", board}, {"title", "剪辑"}, {"priority", 5}, {"dependsOnTaskIds", {first}}};
  model.calls = {
      {"Operate", {{"resource", "team.task"}, {"operation", "create"}, {"input", bad_input}}},
      {"Operate", {{"resource", "team.task"}, {"operation", "create"}, {"input", good_input}}},
  };
  // The hint allows the one action under test. The turn goes on after this request, so its end has
  // to be awaited below.
  child.request(10, "ipc_send",
                Json{{"channel", "chat:send-message"},
                     {"payload", {{"sessionId", "agent-session"},
                                  {"message", "建一个任务"},
                                  {"taskHints", {{"allowedOperateActions", {"team.task.create"}}}}}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reading messages keeps the child's output moving while the turn runs, and the wait ends after
  // 60 seconds at the latest.
  while (!model.done() && std::chrono::steady_clock::now() < deadline) {
    (void)child.read_message(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(model.done()) << "the turn did not finish";
  // The model is done before the program has handled its last answer, so messages are read until
  // none comes for half a second.
  while (child.read_message(std::chrono::milliseconds(500))) {
  }

  // The bad call is refused with every failing place and why, and nothing is stored.
  const std::string refused = model.result("call-0");
  EXPECT_NE(refused.find("INVALID_ACTION_INPUT"), std::string::npos) << refused;
  for (const char* expected : {"input.priority", "expected integer, got string", "input.dependsOnTaskIds",
                               "expected array, got string", "input.startRightAway", "is not an accepted field"}) {
    EXPECT_NE(refused.find(expected), std::string::npos) << expected << " in " << refused;
  }

  // The valid call is taken, with its priority and its dependency.
  const std::string accepted = model.result("call-1");
  EXPECT_EQ(accepted.find("INVALID_ACTION_INPUT"), std::string::npos) << accepted;
  const Json tasks = tasks_of(child, 11, board);
  // Two means the first task and the valid one. A third would show that the refused call had still
  // been stored.
  ASSERT_EQ(tasks.size(), 2u) << tasks;
  for (const Json& task : tasks) {
    if (task.value("id", "") == first) continue;
    EXPECT_EQ(task.value("priority", Json()), 5) << task;
    EXPECT_EQ(task.value("dependsOnTaskIds", Json()), Json::array({first})) << task;
  }

  // The board's own channel reads a dependency list that is not a list as none, as its
  // payload readers read every value of another kind; only the model's calls are checked
  // against the schema.
  Json direct = child.request(12, "ipc_invoke",
                              Json{{"channel", "collab:tasks:create"},
                                   {"payload", {{"sessionId", board}, {"title", "配音"}, {"dependsOnTaskIds", first}}}},
                              std::chrono::seconds(60));
  ASSERT_TRUE(direct.contains("ok")) << direct;
  const Json after = tasks_of(child, 13, board);
  ASSERT_EQ(after.size(), 3u) << after;
  for (const Json& task : after) {
    if (task.value("title", "") == "配音") EXPECT_EQ(task.value("dependsOnTaskIds", Json::array()), Json::array()) << task;
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// Runs one chat turn of the session in which the model makes its scripted calls.
void run_turn(testing::HeadlessChild& child, ScriptedModel& model, int id, const std::string& session) {
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session}, {"message", "改一下"}}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!model.done() && std::chrono::steady_clock::now() < deadline) {
    (void)child.read_message(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(model.done()) << "the turn did not finish";
  while (child.read_message(std::chrono::milliseconds(500))) {
  }
}

TEST(ActionInputHeadless, EditorActionsAreCheckedBeforeTheScriptChanges) {
  ScriptedModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  // The package folder and its manifest must exist before a script can be stored for "promo". The
  // script stored below is the user's text that the two refused calls must leave alone.
  const fs::path package = home.home() / ".vantor" / "manuscripts" / "promo";
  fs::create_directories(package);
  std::ofstream(package / "manifest.json") << Json{{"packageKind", "video"}}.dump();
  testing::HeadlessChild child(home);
  invoke(child, 1, "manuscripts:update-package-script", Json{{"filePath", "promo"}, {"content", "用户写的脚本"}});

  // The same action is reached in two ways, and the reported paths follow the way: the editor tool
  // nests its fields, giving "payload.content", while Operate takes them flat, giving
  // "input.content".
  model.calls = {
      // The script under another name: run as it was, the draft would be emptied.
      {"editor", {{"action", "script_update"}, {"payload", {{"text", "模型的新脚本"}}}}},
      {"Operate", {{"resource", "editor"}, {"operation", "run"}, {"input", {{"workflow", "script_update"}, {"content", 7}}}}},
      {"editor", {{"action", "script-update"}, {"payload", {{"content", "模型的新脚本"}, {"source", "ai"}}}}},
  };
  run_turn(child, model, 10, "context-session:video-editor:promo");

  // The wrong field name causes two complaints, one for the missing content and one for the
  // unknown "text". The action itself is recognized with an underscore as well as with a hyphen.
  const std::string renamed = model.result("call-0");
  for (const char* expected : {"INVALID_ACTION_INPUT", "payload.content", "is required", "payload.text",
                               "is not an accepted field"}) {
    EXPECT_NE(renamed.find(expected), std::string::npos) << expected << " in " << renamed;
  }
  const std::string mistyped = model.result("call-1");
  EXPECT_NE(mistyped.find("input.content"), std::string::npos) << mistyped;
  EXPECT_NE(mistyped.find("expected string, got integer"), std::string::npos) << mistyped;
  // "workflow" selects the action and is not one of its fields, so it must not be reported as
  // unknown.
  EXPECT_EQ(mistyped.find("input.workflow"), std::string::npos) << mistyped;
  EXPECT_EQ(model.result("call-2").find("INVALID_ACTION_INPUT"), std::string::npos) << model.result("call-2");

  // Only the valid call reached the script.
  const std::string script = invoke(child, 11, "manuscripts:get-package-script-state", Json{{"filePath", "promo"}}).dump();
  EXPECT_NE(script.find("模型的新脚本"), std::string::npos) << script;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

TEST(ActionInputHeadless, ResourceActionsReachedThroughTheFileToolsCheckTheFieldsTheyTake) {
  ScriptedModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  const fs::path workspace = home.home() / ".vantor";
  // The file has 6007 characters with a marker at the very end, so finding the marker proves that
  // the whole text was returned. The folder comes from seed_home.
  std::ofstream(workspace / "notes.md") << std::string(6000, 'a') << "THE END";
  testing::HeadlessChild child(home);

  // The first two calls are refused, one for a number given as text and one for a limit of 500
  // where 200 is the most. The last two are valid, and their results show that the check does not
  // reject what the file tools add.
  model.calls = {
      {"Read", {{"path", "notes.md"}, {"maxChars", "20000"}}},
      {"List", {{"path", "workspace://"}, {"limit", 500}}},
      // What the file tools offer beyond the action's fields, and a path they fill in.
      {"Read", {{"path", "workspace://notes.md"}, {"maxChars", 20000}, {"offset", 0}, {"limit", 10}}},
      {"List", {{"path", "workspace://"}}},
  };
  run_turn(child, model, 10, "resource-session");

  const std::string text_number = model.result("call-0");
  EXPECT_NE(text_number.find("INVALID_ACTION_INPUT"), std::string::npos) << text_number;
  EXPECT_NE(text_number.find("arguments.maxChars"), std::string::npos) << text_number;
  EXPECT_NE(text_number.find("expected integer, got string"), std::string::npos) << text_number;
  // The file's own text must be missing from the refusal, which shows that nothing was read before
  // the check.
  EXPECT_EQ(text_number.find("aaaa"), std::string::npos) << text_number;
  const std::string too_many = model.result("call-1");
  EXPECT_NE(too_many.find("arguments.limit"), std::string::npos) << too_many;
  EXPECT_NE(too_many.find("must be at most 200"), std::string::npos) << too_many;

  const std::string read = model.result("call-2");
  EXPECT_EQ(read.find("INVALID_ACTION_INPUT"), std::string::npos) << read;
  // With room for 20000 characters, the marker after the first 6000 is included. The extra offset
  // and limit are neither refused nor do they cut the text short of its end.
  EXPECT_NE(read.find("THE END"), std::string::npos) << read.substr(0, 300);
  const std::string listed = model.result("call-3");
  EXPECT_EQ(listed.find("INVALID_ACTION_INPUT"), std::string::npos) << listed;
  EXPECT_NE(listed.find("notes.md"), std::string::npos) << listed;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::tools::router
