// What the user set on a plugin's MCP server and skill (approval mode, on/off) outlives the
// capability sync that every skills listing runs, through the real program with the
// published MCP reference server inside a plugin and a loopback model that calls its tool.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::plugin::plugin_user_settings_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// child process can look for it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Must run before the child starts. The same settings go into the state file and, converted, into
// the model config, so both name the stub endpoint and model.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// The plugin "demo": one stdio server "files" that is the reference server (started
// through a package script, as package paths must stay inside the package) and one skill.
fs::path write_demo_plugin(const fs::path& folder) {
  write(folder / ".vantor-plugin" / "plugin.json",
        Json{{"name", "demo"}, {"version", "1.0.0"}, {"permissions", {{"capabilities", {"mcp.server", "ai.skill"}}}}}
            .dump());
  // Dumping the path as JSON quotes and escapes it, which makes it a valid JavaScript string even
  // with backslashes or quotes in it. The .mjs ending makes the script a module, which the
  // top-level await needs.
  write(folder / "server.mjs", "await import(" + Json(mcp::test_support::everything_server_entry().string()).dump() +
                                   ");\n");
  // No approval mode or tool list is set here, so the values the test finds later can only stem
  // from what it saved.
  write(folder / "mcp.json",
        Json{{"mcpServers", {{"files", {{"command", "node"}, {"args", {"./server.mjs", "stdio"}}}}}}}.dump());
  write(folder / "skills" / "helper" / "SKILL.md", "---\nname: helper\ndescription: Helps\n---\n# Helper\n");
  return folder;
}

// Calls the server's "echo" tool once per turn, then answers with its result.
struct EchoCallingModel {
  testing::StubServer server;

  // The handler keeps no state and decides from each request alone: a call if "echo" is offered
  // and has no result yet, otherwise a short text. One instance can therefore serve several
  // sessions and both child processes.
  EchoCallingModel() {
    server.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      bool answered = false;
      // Any tool message in the history counts, also one from an earlier turn that is sent along
      // again.
      for (const Json& message : body.value("messages", Json::array())) answered |= message.value("role", "") == "tool";
      std::string echo;
      for (const Json& tool : body.value("tools", Json::array())) {
        const std::string name = tool.value("function", Json::object()).value("name", "");
        // The app offers the tool under a longer name, so only the ending is matched and the full
        // name is used in the call.
        if (name.ends_with("__echo")) echo = name;
      }
      Json delta{{"role", "assistant"}, {"content", "好的"}};
      std::string finish = "stop";
      if (!answered && !echo.empty()) {
        finish = "tool_calls";
        // The id "call-1" is the one the test later refuses by callId.
        delta = Json{{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", echo}, {"arguments", R"({"message":"hi"})"}}}}})}};
      }
      // Builds one server-sent event: a "data: " line closed by the blank line that ends an event.
      const auto chunk = [](Json d, Json reason) {
        return "data: " +
               Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                   .dump() +
               "\n\n";
      };
      if (body.value("stream", false)) {
        // The content comes first with a null finish reason, then an empty delta carries the real
        // one, and [DONE] closes the stream.
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
      } else {
        // The index belongs to streamed deltas only, so it is taken out when the call goes into a
        // whole message.
        if (delta.contains("tool_calls")) delta["tool_calls"][0].erase("index");
        response.set_content(Json{{"choices", Json::array({Json{{"message", delta}, {"finish_reason", finish}}})}}.dump(),
                             "application/json");
      }
    });
    server.start();
  }
};

// Pairs one running child with its request ids. It only refers to the child, which must outlive
// it. Ids start at 1, and code that sends requests past these methods has to take its id from
// next_id too, so that none is used twice.
struct App {
  testing::HeadlessChild& child;
  int next_id = 0;

  // A reply without "ok" marks the test as failed but does not stop it, and null is returned.
  // Calling value() on that null throws, so a failed call ends the test soon after.
  Json invoke(const std::string& channel, const Json& payload = Json::object()) {
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // Lists the servers anew at each call, so the result is the current record, and nullopt means it
  // is not listed.
  std::optional<Json> server(const std::string& id) {
    for (const Json& server : invoke("mcp:list").value("servers", Json::array())) {
      if (server.value("id", "") == id) return server;
    }
    return std::nullopt;
  }

  // This is more than a lookup: the listing it asks for also runs the capability sync. The test
  // relies on that and calls it where a sync has to happen before the next check.
  std::optional<Json> skill(const std::string& name) {
    for (const Json& skill : invoke("skills:list", {{"includeBody", false}})) {
      if (skill.value("name", "") == name) return skill;
    }
    return std::nullopt;
  }

  // Sends a message and reads until the session's turn asks for approval or ends: the
  // runtime event type that came first.
  std::string turn_outcome(const std::string& session) {
    Json sent = child.request(++next_id, "ipc_send",
                              Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session}, {"message", "echo"}}}});
    EXPECT_TRUE(sent.contains("ok")) << sent;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The short wait lets the loop get back to its deadline even when the child sends nothing.
      auto message = child.read_message(200ms);
      if (!message || message->value("event", "") != "runtime:event") continue;
      const Json& envelope = (*message)["payload"];
      if (envelope.value("sessionId", "") != session) continue;
      const std::string type = envelope.value("eventType", "");
      // The three types tell the outcomes apart: the call waits for approval, it runs without
      // asking, or the turn ends without either.
      if (type == "runtime:mcp-tool-approval-required" || type == "runtime:mcp-tool-start" || type == "runtime:done") {
        return type;
      }
    }
    ADD_FAILURE() << session << " never asked nor ended\n" << child.stderr_tail();
    return "";
  }
};

// A missing level becomes an empty object, so callers can read a field with a default and get a
// failed comparison instead of an exception.
Json vantor_settings(const Json& server) {
  return server.value("oauth", Json::object()).value("vantor", Json::object());
}

TEST(PluginUserSettingsHeadless, ApprovalModeAndSwitchesOutliveTheSyncAndARestart) {
  ASSERT_TRUE(fs::exists(mcp::test_support::everything_server_entry()))
      << "The MCP reference server is not installed; run scripts/setup.";
  // The model comes first because its address goes into the seeded settings. Model and home both
  // sit outside the two blocks, so the second child finds the same endpoint and the same stored
  // files.
  EchoCallingModel model;
  testing::TempHome home;
  // The stub answers on /v1/chat/completions, so the configured endpoint has to end in /v1.
  seed_home(home, model.server.base_url() + "/v1");
  const fs::path package = write_demo_plugin(home.root() / "work" / "demo");
  std::string server_id;
  {
    testing::HeadlessChild child(home);
    App app{child};
    const std::string plugin_id = app.invoke("plugins:install", {{"path", package.string()}})["plugin"].value("id", "");
    ASSERT_FALSE(plugin_id.empty());
    app.invoke("plugins:set-enabled", {{"pluginId", plugin_id}, {"enabled", true}});
    // With a plugin id such as demo@local this gives plugin:demo@local:files. It is kept outside
    // the block because the second run looks for the same server.
    server_id = "plugin:" + plugin_id + ":files";
    auto server = app.server(server_id);
    ASSERT_TRUE(server) << app.invoke("mcp:list");

    // What the MCP screen's mode and tool selects send: the record back whole, changed.
    Json changed = *server;
    changed["oauth"]["vantor"]["approvalMode"] = "always";
    changed["oauth"]["vantor"]["enabledTools"] = {"echo"};
    app.invoke("mcp:save", {{"server", changed}});
    EXPECT_EQ(app.invoke("skills:disable", {{"name", "demo:helper"}}).value("success", false), true);

    // Opening the skills panel syncs the plugins' capabilities.
    auto helper = app.skill("demo:helper");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->value("disabled", false), true) << *helper;
    // Read again after the sync that the skill lookup ran; the copy from before the save would
    // prove nothing.
    server = app.server(server_id);
    ASSERT_TRUE(server);
    EXPECT_EQ(vantor_settings(*server).value("approvalMode", ""), "always") << *server;
    EXPECT_EQ(vantor_settings(*server).value("enabledTools", Json()), Json::array({"echo"})) << *server;
    // The saved record must still be tied to its plugin, not turned into a server of the user's
    // own.
    EXPECT_EQ(vantor_settings(*server).value("pluginId", ""), plugin_id) << *server;

    // The model's call still waits for the user.
    EXPECT_EQ(app.turn_outcome("s1"), "runtime:mcp-tool-approval-required");
    // Refusing the call settles the pending approval before the server is disabled.
    const Json denied = child.request(++app.next_id, "ipc_send",
                                      Json{{"channel", "chat:confirm-tool"},
                                           {"payload", {{"callId", "call-1"}, {"confirmed", false}}}});
    EXPECT_TRUE(denied.contains("ok")) << denied;

    app.invoke("mcp:disable", {{"serverId", server_id}});
    // Called for its sync: the server has to be still disabled after it, not just right after the
    // request.
    ASSERT_TRUE(app.skill("demo:helper"));
    server = app.server(server_id);
    ASSERT_TRUE(server);
    // The default is true, so a record that lacks the field fails here rather than passing as
    // disabled.
    EXPECT_EQ(server->value("enabled", true), false) << *server;
    // The child must have exited cleanly before the next block starts another one on the same
    // home.
    EXPECT_EQ(child.finish(30s), 0);
  }
  {
    // A restart syncs again from the stored records.
    testing::HeadlessChild child(home);
    App app{child};
    // The skill listing comes first again, so the server checks below see the state after this
    // run's sync.
    auto helper = app.skill("demo:helper");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->value("disabled", false), true) << *helper;
    auto server = app.server(server_id);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->value("enabled", true), false) << *server;
    EXPECT_EQ(vantor_settings(*server).value("approvalMode", ""), "always") << *server;

    // A skill whose file left the installed package goes with it.
    bool removed = false;
    // The installed copy is searched for by folder names, so the test does not depend on how the
    // store lays out its folders.
    for (const auto& entry : fs::recursive_directory_iterator(home.config() / "Vantor" / "orvelt-plugins")) {
      if (entry.path().filename() == "helper" && entry.path().parent_path().filename() == "skills") {
        fs::remove_all(entry.path());
        removed = true;
        // The iterator now stands on a deleted folder, and advancing it would try to enter that
        // folder.
        break;
      }
    }
    ASSERT_TRUE(removed) << "the installed plugin has no skill folder";

    // A server added to the installed package's file shows on the MCP screen's own list,
    // before any skills listing has synced.
    fs::path installed_file;
    for (const auto& entry : fs::recursive_directory_iterator(home.config() / "Vantor" / "orvelt-plugins")) {
      if (entry.path().filename() == "mcp.json") installed_file = entry.path();
    }
    ASSERT_FALSE(installed_file.empty()) << "the installed plugin has no server file";
    // The whole file is replaced, so "files" is listed again next to "more"; otherwise the first
    // server would disappear as well.
    write(installed_file, Json{{"mcpServers",
                                {{"files", {{"command", "node"}, {"args", {"./server.mjs", "stdio"}}}},
                                 {"more", {{"command", "node"}, {"args", {"./server.mjs", "stdio"}}}}}}}
                              .dump());
    // Cuts "files" off the end and adds "more", so plugin:demo@local:files becomes
    // plugin:demo@local:more.
    const std::string more_id = server_id.substr(0, server_id.size() - std::string("files").size()) + "more";
    // Has to come before the skill lookup below, whose sync would hide whether mcp:list picks up
    // the new server by itself.
    EXPECT_TRUE(app.server(more_id)) << app.invoke("mcp:list");

    // This listing runs the sync that drops the skill, although the user's "disabled" setting for
    // it had been stored.
    EXPECT_FALSE(app.skill("demo:helper"));
    EXPECT_TRUE(app.server(server_id));
    EXPECT_EQ(child.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::plugin::plugin_user_settings_headless
