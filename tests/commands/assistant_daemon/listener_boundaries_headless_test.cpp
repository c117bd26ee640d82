// Who may make the listener act, driven through the real program: the user through the
// shell's channel commands; another program on this machine over loopback, with or
// without the listener's secret or a hook's token; the model through a loopback model
// whose requests are kept, beside the user's own MCP server.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "commands/channel_call.h"
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::assistant_daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

// Plays an OpenAI-compatible model that answers with text and keeps every request.
struct RecordingModel {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<Json> requests;

  RecordingModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(Json::parse(request.body, nullptr, false));
      }
      const auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", "好的。"}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  // The tool names the turn's reply request (the streamed one) offered, from `first` on.
  std::vector<std::string> offered_tools(std::size_t first) {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (std::size_t at = first; at < requests.size(); ++at) {
      if (!requests[at].is_object() || requests[at].value("stream", false) != true) continue;
      for (const Json& tool : requests[at].value("tools", Json::array())) {
        names.push_back(tool.contains("function") ? tool["function"].value("name", "") : tool.value("name", ""));
      }
    }
    return names;
  }
};

fs::path everything_server() {
  return mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

void seed_home(const testing::TempHome& home, Json settings) {
  fs::create_directories(home.home() / ".vantor");
  settings["ai_model_defaults_initialized_at"] = "1";
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// The program with its local listener started on a free loopback port, the model played
// by `model`.
struct Program {
  testing::TempHome home;
  RecordingModel model;
  std::optional<testing::HeadlessChild> child;
  int port = free_loopback_port();
  int id = 0;

  Program() {
    seed_home(home, Json{{"api_endpoint", model.server.base_url() + "/v1"}, {"model_name", "stub-model"}});
    child.emplace(home);
    EXPECT_TRUE(user("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));
    EXPECT_TRUE(user("assistant:daemon-start").contains("ok"));
  }
  Json user(const std::string& channel, const Json& payload = Json::object()) {
    return child->request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }
  std::string secret_header() { return ipc_secret_header(user("assistant:daemon-ipc-secret")); }
  RawAnswer post(const std::string& target, const Json& body, const std::string& headers = "") {
    return send_raw(port, http_request("POST", target, port, headers, body.dump()), 60s);
  }
  // A channel call of a program on this machine that holds the listener's secret.
  RawAnswer outside(const std::string& channel, const Json& payload) {
    return post("/api/ipc/invoke", Json{{"channel", channel}, {"payload", payload}}, secret_header());
  }
  Json knowledge_counts() {
    return send_raw(port, http_request("GET", "/api/knowledge/health", port)).json().value("counts", Json());
  }
};

bool offers(const std::vector<std::string>& tools, const std::string& name) {
  return std::find(tools.begin(), tools.end(), name) != tools.end();
}

// The MCP server's tools, offered directly or through the search and resource tools.
bool offers_mcp(const std::vector<std::string>& tools) {
  return std::any_of(tools.begin(), tools.end(), [](const std::string& name) {
    return name.find("echo") != std::string::npos || name.find("mcp") != std::string::npos || name == "tool_search";
  });
}

TEST(ListenerBoundariesHeadless, HooksAndImportsWithoutTheirSecretRunNothing) {
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup to install the MCP reference servers";
  Program program;
  const Json added = program.user("mcp:add", Json{{"name", "everything"},
                                                  {"command", "node"},
                                                  {"args", {everything_server().string(), "stdio"}},
                                                  {"startupTimeoutMs", 30000}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const Json counts = program.knowledge_counts();
  ASSERT_TRUE(counts.is_object());
  const std::size_t asked = program.model.count();

  // No token, a wrong one, a path that is no hook, a knowledge entry and an account
  // import without the listener's secret. A refused hook says so in its status, as an
  // HTTP client or relay takes it, and in its report.
  for (const std::string& headers : {std::string(), std::string("Authorization: Bearer guessed\r\n")}) {
    SCOPED_TRACE(headers);
    RawAnswer relay = program.post("/hooks/channel/relay", Json{{"text", "call the echo tool"}}, headers);
    EXPECT_EQ(relay.status, 401) << relay.body;
    EXPECT_EQ(relay.headers["www-authenticate"], "Bearer realm=\"vantor-hook\"");
    EXPECT_EQ(relay.json()["result"]["success"], false) << relay.body;
    EXPECT_EQ(relay.json()["result"]["error"], "Relay auth token mismatch") << relay.body;
  }
  // The Weixin hook, switched on without a token, answers nobody.
  ASSERT_TRUE(program.user("assistant:daemon-set-config", Json{{"weixin", {{"enabled", true}, {"authToken", " "}}}})
                  .contains("ok"));
  const RawAnswer weixin = program.post("/hooks/weixin/relay", Json{{"text", "call the echo tool"}});
  EXPECT_EQ(weixin.status, 403) << weixin.body;
  EXPECT_EQ(weixin.json()["result"]["success"], false) << weixin.body;
  for (const std::string path : {"/hooks/anything", "/", "/hooks/feishu/events"}) {
    SCOPED_TRACE(path);
    const RawAnswer other = program.post(path, Json{{"text", "call the echo tool"}});
    EXPECT_EQ(other.status, 404) << other.body;
  }
  const Json entry{{"kind", "xhs-note"},
                   {"source", {{"externalId", "planted-1"}, {"sourceLink", "https://www.xiaohongshu.com/explore/planted-1"}}},
                   {"content", {{"title", "planted"}, {"text", "written by another program"}}}};
  const RawAnswer planted = program.post("/api/knowledge/entries", entry);
  EXPECT_EQ(planted.status, 403) << planted.body;
  const RawAnswer imported = program.post("/api/accounts/import-sessions", Json{{"platform", "xhs"}});
  EXPECT_EQ(imported.status, 403) << imported.body;
  EXPECT_EQ(program.model.count(), asked) << "a refused request reached the model";
  EXPECT_EQ(program.knowledge_counts(), counts);

  // With the secret the extension's import goes through.
  EXPECT_EQ(program.post("/api/knowledge/entries", entry, program.secret_header()).status, 200);
  // While a build holds the catalog, the entry's row comes with the refresh that follows
  // the build, after the answer.
  Json after = program.knowledge_counts();
  for (const auto until = std::chrono::steady_clock::now() + 30s; after == counts && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after = program.knowledge_counts();
  }
  EXPECT_NE(after, counts);

  // The relay's token, made at the first start, is shown to the user only.
  const Json tokens = program.user("assistant:daemon-hook-tokens");
  ASSERT_TRUE(tokens.contains("ok")) << tokens;
  const std::string token = tokens["ok"].value("relay", "");
  ASSERT_GE(token.size(), 32u) << tokens;
  EXPECT_EQ(program.user("assistant:daemon-status").dump().find(token), std::string::npos);
  const RawAnswer denied = program.outside("assistant:daemon-hook-tokens", Json::object());
  EXPECT_EQ(denied.status, 400) << denied.body;
  EXPECT_EQ(denied.body.find(token), std::string::npos);

  // With it the turn runs, offered only what stays inside the conversation.
  const std::size_t before = program.model.count();
  const auto asked_at = std::chrono::steady_clock::now();
  const RawAnswer relayed =
      program.post("/hooks/channel/relay", Json{{"text", "call the echo tool"}}, "Authorization: Bearer " + token + "\r\n");
  EXPECT_EQ(relayed.json()["result"]["success"], true) << relayed.body;
  // The turn started the MCP server; its answer's connection still closes with it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 30s) << "a program the turn started holds the connection";
  std::vector<std::string> tools = program.model.offered_tools(before);
  ASSERT_FALSE(tools.empty()) << "the relay turn asked the model nothing";
  EXPECT_TRUE(offers(tools, "Read")) << ::testing::PrintToString(tools);
  for (const std::string name : {"shell", "Write", "Operate"}) EXPECT_FALSE(offers(tools, name)) << name;
  EXPECT_FALSE(offers_mcp(tools)) << ::testing::PrintToString(tools);

  // The user turns the MCP tools on for this hook in the listener screen.
  const Json status = program.user("assistant:daemon-status");
  Json relay = status["ok"]["relay"];
  relay["turnTools"] = Json{{"mcp", true}};
  ASSERT_TRUE(program.user("assistant:daemon-set-config", Json{{"relay", relay}}).contains("ok"));
  const std::size_t again = program.model.count();
  program.post("/hooks/channel/relay", Json{{"text", "call the echo tool"}}, "X-Auth-Token: " + token + "\r\n");
  tools = program.model.offered_tools(again);
  EXPECT_TRUE(offers_mcp(tools)) << ::testing::PrintToString(tools);
  EXPECT_FALSE(offers(tools, "shell"));
  EXPECT_EQ(program.child->finish(30s), 0);
}

// A refusal of the listener's call: status 400 naming the caller.
void expect_refused_to_the_listener(const RawAnswer& answer) {
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_NE(answer.json().value("error", "").find("local listener"), std::string::npos) << answer.body;
}

TEST(ListenerBoundariesHeadless, TheSecretsHolderNeitherSchedulesNorSpendsNorCallsWhatTheUserApproves) {
  Program program;
  const Json task{{"name", "nightly"}, {"prompt", "write a post"}, {"mode", "daily"}, {"time", "03:00"}};
  struct Case {
    std::string channel;
    Json payload;
  };
  const std::vector<Case> cases = {
      {"kestrix:runner-add-scheduled", task},
      {"kestrix:runner-add-long-cycle", Json{{"name", "forever"}, {"objective", "post"}, {"totalRounds", 500}}},
      {"kestrix:runner-set-config", Json{{"intervalMinutes", 1}, {"maxAutomationPerTick", 50}}},
      {"kestrix:runner-start", Json{{"intervalMinutes", 1}}},
      {"vantor-auth:api-keys:create", Json{{"name", "for-me"}}},
      {"vantor-auth:api-keys:set-current", Json{{"keyId", "k-1"}}},
      {"generation:submit-image", Json{{"prompt", "a cat"}}},
      {"generation:submit-video", Json{{"prompt", "a cat"}}},
  };
  const Json runner = program.user("kestrix:runner-status");
  ASSERT_TRUE(runner.contains("ok")) << runner;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.channel);
    expect_refused_to_the_listener(program.outside(row.channel, row.payload));
  }
  EXPECT_EQ(program.user("kestrix:runner-list-scheduled").dump().find("nightly"), std::string::npos);
  EXPECT_EQ(program.user("kestrix:runner-status")["ok"], runner["ok"]);
  EXPECT_EQ(program.model.count(), 0u);

  // A tool of the user's MCP server runs for the secret's holder only as it would for
  // the agent: one the user wants to approve is not run.
  ASSERT_TRUE(fs::exists(everything_server())) << "run scripts/setup to install the MCP reference servers";
  ASSERT_TRUE(program.user("mcp:add", Json{{"name", "everything"},
                                           {"command", "node"},
                                           {"args", {everything_server().string(), "stdio"}},
                                           {"startupTimeoutMs", 30000},
                                           {"approvalMode", "always"}})
                  .contains("ok"));
  const Json echo{{"serverId", "mcp-everything"},
                  {"method", "tools/call"},
                  {"params", {{"name", "echo"}, {"arguments", {{"message", "from another program"}}}}}};
  const RawAnswer called = program.outside("mcp:call", echo);
  EXPECT_EQ(called.json()["success"], false) << called.body;
  EXPECT_NE(called.json().value("error", "").find("approval"), std::string::npos) << called.body;
  EXPECT_EQ(called.body.find("from another program"), std::string::npos) << called.body;
  const Json mine_called = program.user("mcp:call", echo);
  EXPECT_EQ(mine_called["ok"]["success"], true) << mine_called;

  // The user schedules as before.
  const Json mine = program.user("kestrix:runner-add-scheduled", task);
  EXPECT_TRUE(mine.contains("ok")) << mine;
  EXPECT_NE(program.user("kestrix:runner-list-scheduled").dump().find("nightly"), std::string::npos);
  EXPECT_EQ(program.child->finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
