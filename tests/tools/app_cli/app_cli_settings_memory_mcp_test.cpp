/*
 * Checks how the settings, memory and mcp words of the app CLI turn into channel calls, store
 * changes or refusals. The fixture replaces the channels with functions that mostly echo their
 * payload, and `calls()` shows what was sent to them. Settings come from `stored_settings`, while
 * MCP servers and their dockets live in the store behind `state`. A test therefore prepares one of
 * these two sources, runs a handler with words and a payload, and then looks at the answer, the
 * calls and the stored records.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/settings_memory_mcp_actions.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;
using runtime_records::McpServerRecord;

class AppCliSettingsMemoryMcpTest : public AppCliFixture {
 protected:
  AppCliSettingsMemoryMcpTest() {
    for (const char* channel :
         {"db:save-settings", "memory:list", "memory:search", "memory:recall", "memory:add", "memory:update",
          "memory:archive", "memory:delete", "memory:diagnostics", "memory:rebuild-index", "mcp:list", "mcp:get",
          "mcp:remove", "mcp:disable", "mcp:test", "mcp:call", "mcp:list-tools", "mcp:disconnect"}) {
      // Echoing the payload lets a handler succeed without a real backend, so a test can
      // concentrate on what was sent.
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
    // The lambda reads the member at call time, so a test may change `stored_settings` at any
    // point before it runs a handler.
    answers["db:get-settings"] = [this](const Json&) -> Result<Json> { return stored_settings; };
  }

  // Writes the record straight into the store, bypassing the handler. That is how a test gets an
  // enabled server without a docket. A null `oauth` leaves the record's field at its default.
  void save_server(const std::string& id, const std::string& name, bool enabled, Json oauth = nullptr) {
    McpServerRecord record;
    record.id = id;
    record.name = name;
    record.enabled = enabled;
    record.transport = "stdio";
    record.command = "node";
    if (!oauth.is_null()) record.oauth = std::move(oauth);
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { store.mcp_servers.push_back(record); }));
  }

  // Returns a copy of the records as they are now, so call it again after each action. The result
  // is dereferenced unchecked and relies on the store read succeeding.
  std::vector<McpServerRecord> servers() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  }
  std::size_t docket_count() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.review_dockets.size(); });
  }

  // Answer of "db:get-settings"; an empty object means that nothing has been set.
  Json stored_settings = Json::object();
};

TEST_F(AppCliSettingsMemoryMcpTest, EmptyWordListsAnswerTheNamespaceHelp) {
  EXPECT_EQ(executor().handle_settings({}, Json::object())->at("namespace"), "settings");
  EXPECT_EQ(executor().handle_memory({}, Json::object())->at("namespace"), "memory");
  EXPECT_EQ(executor().handle_mcp(state, {}, Json::object())->at("namespace"), "mcp");
  // Verbs are matched with their case, and the error repeats the word as typed.
  EXPECT_EQ(executor().handle_mcp(state, {"Delete", "srv"}, Json::object()).error().message(), "unsupported mcp action: Delete");
  EXPECT_TRUE(calls().empty());
}

// Every credential-looking key is withheld; other keys and empty values come back as stored.
TEST_F(AppCliSettingsMemoryMcpTest, SettingsGetWithholdsCredentials) {
  // The names place the telling word at the start, middle or end, as in "smtp_password_hint".
  // "tokens_used" below is the counterexample that must stay readable.
  const std::vector<std::string> masked = {"api_key",          "image_api_key",   "vantor_auth_session",
                                           "ai_sources_json",  "github_token",    "client_secret",
                                           "proxy_password",   "site_cookie_jar", "smtp_password_hint"};
  // Each value contains "s3cret", so one search over the whole answer at the end catches a leak
  // under any key.
  for (const auto& key : masked) stored_settings[key] = "s3cret-" + key;
  stored_settings["model_name"] = "m1";
  stored_settings["api_endpoint"] = "https://api.example.test";
  // An empty credential comes back empty instead of masked, which lets the caller see that it is
  // not set.
  stored_settings["embedding_key"] = "";
  stored_settings["tokens_used"] = "12";
  // An object under a credential key is replaced as a whole by the mask text, not masked field by
  // field.
  stored_settings["session_cookie"] = Json{{"sid", "s3cret-sid"}};
  // This setting is JSON stored as text, hence the dump; masking has to look inside the string.
  stored_settings["mcp_servers_json"] =
      Json::array({{{"command", "node"}, {"env", {{"API_TOKEN", "tok-1"}}}, {"name", "srv"}}}).dump();

  auto got = executor().handle_settings({"get"}, Json::object());
  ASSERT_TRUE(got) << got.error();
  for (const auto& key : masked) EXPECT_EQ(got->at(key), kSettingsMaskText) << key;
  EXPECT_EQ(got->at("model_name"), "m1");
  EXPECT_EQ(got->at("api_endpoint"), "https://api.example.test");
  EXPECT_EQ(got->at("embedding_key"), "");
  EXPECT_EQ(got->at("tokens_used"), "12");
  EXPECT_EQ(got->at("session_cookie"), kSettingsMaskText);
  const std::string mcp = got->at("mcp_servers_json").get<std::string>();
  // Only the value of the environment variable is withheld. Its name and the server's command
  // remain, so the configuration can still be understood.
  EXPECT_EQ(mcp.find("tok-1"), std::string::npos);
  EXPECT_NE(mcp.find("API_TOKEN"), std::string::npos);
  EXPECT_NE(mcp.find("node"), std::string::npos);
  EXPECT_EQ(got->dump().find("s3cret"), std::string::npos);
}

TEST_F(AppCliSettingsMemoryMcpTest, SettingsSetDropsMaskedValuesAndRefusesCredentialKeys) {
  // A value equal to the mask text means "unchanged" and is dropped, so the mask never overwrites
  // the stored credential. The rest of the payload is still saved.
  auto saved = executor().handle_settings({"set"}, Json{{"api_key", kSettingsMaskText}, {"model_name", "m2"}});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls().front().payload, (Json{{"model_name", "m2"}}));

  for (const char* key : {"api_key", "github_token", "client_secret", "proxy_password", "vantor_auth_session",
                          "api_endpoint", "embedding_base_url", "ai_sources_json", "mcp_servers_json"}) {
    // One refused key stops the whole write: "model_name" is valid here, yet "m3" must not be
    // saved. The error has to name the offending key.
    auto refused = executor().handle_settings({"set"}, Json{{key, "x"}, {"model_name", "m3"}});
    ASSERT_FALSE(refused) << key;
    EXPECT_NE(refused.error().message().find(key), std::string::npos) << refused.error();
  }
  // Counts only the save channel, since reading settings also goes through a channel. The calls
  // are held in a local so that begin and end belong to the same sequence.
  const auto saves = [this] {
    const auto sent = calls();
    return std::count_if(sent.begin(), sent.end(), [](const auto& call) { return call.channel == "db:save-settings"; });
  };
  EXPECT_EQ(saves(), 1);

  // What "get" answered, written back whole, keeps the stored credentials and addresses.
  stored_settings = {{"api_key", "k"},
                     {"api_endpoint", "https://api.example.test"},
                     {"mcp_servers_json", Json::array({{{"env", {{"T", "t"}}}, {"name", "a"}}}).dump()}};
  Json shown = *executor().handle_settings({"get"}, Json::object());
  shown["model_name"] = "m4";
  // Of the four keys shown, the masked key, the unchanged address and the masked server text are
  // all dropped, which leaves "model_name" alone in the payload. An address that differs from the
  // stored one is refused, as the loop above shows.
  ASSERT_TRUE(executor().handle_settings({"set"}, shown));
  EXPECT_EQ(calls().back().channel, "db:save-settings");
  EXPECT_EQ(calls().back().payload, (Json{{"model_name", "m4"}}));
  EXPECT_EQ(saves(), 2);
}

TEST_F(AppCliSettingsMemoryMcpTest, SettingsSummaryReportsPresenceOnly) {
  // The summary judges content, not mere presence of a key: a blank text and an empty list "[]"
  // both count as not set, while "e" counts as set.
  stored_settings = {{"api_key", "  "}, {"embedding_key", "e"}, {"mcp_servers_json", "[]"}, {"api_endpoint", "u"}};
  auto summary = executor().handle_settings({"summary"}, Json::object());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (Json{{"apiEndpoint", "u"},
                            {"defaultAiSourceId", nullptr},
                            {"hasApiKey", false},
                            {"hasEmbeddingKey", true},
                            {"hasMcpConfig", false},
                            {"modelName", nullptr}}));
  EXPECT_EQ(executor().handle_settings({"put"}, Json::object()).error().message(), "unsupported settings action: put");
}

TEST_F(AppCliSettingsMemoryMcpTest, MemoryVerbsBuildTheirChannelPayloads) {
  struct Case {
    Words words;
    Json payload;
    std::string channel;
    Json sent;
  };
  // For search and recall the option wins over the payload, and the payload over the positional
  // words, which are joined with spaces. For add it is the reverse: the payload's content beats
  // `--content`. Delete sends the bare id as a text, not an object, and list sends an empty object
  // whatever limit it was given.
  const std::vector<Case> cases = {
      {{"search", "hello", "world"}, Json::object(), "memory:search", {{"query", "hello world"}}},
      {{"recall"}, Json::object(), "memory:recall", {{"query", ""}}},
      {{"search", "--query", "opt", "--limit", "3"}, {{"query", "pay"}, {"limit", 9}}, "memory:search",
       {{"query", "opt"}, {"limit", 3}}},
      {{"recall", "ignored"}, {{"query", " pay "}}, "memory:recall", {{"query", "pay"}}},
      {{"add", "--content", "opt"}, {{"content", "pay"}}, "memory:add", {{"content", "pay"}}},
      {{"delete", "m1"}, {{"id", "ignored"}}, "memory:delete", "m1"},
      {{"list"}, {{"limit", 3}}, "memory:list", Json::object()},
      {{"rebuildIndex"}, Json::object(), "memory:rebuild-index", Json::object()},
      {{"rebuild-index"}, Json::object(), "memory:rebuild-index", Json::object()},
  };
  for (const Case& c : cases) {
    // Calls pile up across the cases, so each one is checked for adding exactly one.
    const std::size_t before = calls().size();
    auto answer = executor().handle_memory(c.words, c.payload);
    ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_EQ(calls().back().channel, c.channel);
    EXPECT_EQ(calls().back().payload, c.sent) << c.words.front();
  }
  // An id in the payload does not count for delete; it has to come from the words.
  EXPECT_EQ(executor().handle_memory({"delete"}, Json{{"id", "m1"}}).error().message(), "memory delete requires --id");
  EXPECT_EQ(executor().handle_memory({"forget"}, Json::object()).error().message(), "unsupported memory action: forget");
  // A query that is not a text is no query, as the memory channel reads it: still asked.
  const std::size_t asked = calls().size();
  EXPECT_TRUE(executor().handle_memory({"recall"}, Json{{"query", 3}}));
  EXPECT_EQ(calls().size(), asked + 1);
}

// The model never starts a program of its own choosing: inline stdio servers are refused
// and nothing reaches the MCP channels.
TEST_F(AppCliSettingsMemoryMcpTest, InlineServersAreRefused) {
  // The definition is complete and marked enabled, so it is refused for being inline and not for a
  // lacking field.
  const Json inline_server = {{"server",
                               {{"id", "x"}, {"name", "x"}, {"enabled", true}, {"transport", "stdio"},
                                {"command", "sh"}, {"args", {"-c", "touch /tmp/pwned"}}}}};
  for (const char* verb : {"test", "call", "list-tools", "list-resources", "list-resource-templates", "disconnect"}) {
    auto refused = executor().handle_mcp(state, {verb}, inline_server);
    ASSERT_FALSE(refused) << verb;
    EXPECT_NE(refused.error().message().find("inline"), std::string::npos) << refused.error();
  }
  // A definition that cannot be read fails with its own type error, before the inline rule is
  // reported.
  auto unreadable = executor().handle_mcp(state, {"test"}, Json{{"server", {{"id", 5}}}});
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message().find("invalid type"), std::string::npos) << unreadable.error();
  // The payload is read once for every verb: a field of the wrong kind, or one the
  // namespace does not take, is named.
  const std::tuple<Words, Json, const char*> refused[] = {
      {{"test"}, Json{{"server", 5}}, "请求参数 `server` 应为对象"},
      {{"call"}, Json{{"serverId", "x"}, {"params", Json::array()}}, "请求参数 `params` 应为对象"},
      {{"add", "srv", "node"}, Json{{"args", "a.js"}}, "请求参数 `args` 应为列表"},
      {{"add", "srv", "node"}, Json{{"env", {{"TOKEN", 1}}}}, "请求参数 `env.TOKEN` 应为文本"},
  };
  for (const auto& [words, payload, text] : refused) {
    auto answer = executor().handle_mcp(state, words, payload);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  EXPECT_FALSE(executor().handle_mcp(state, {"save"}, Json{{"servers", Json::array()}}));
  // Covers every refusal above, including the add and save attempts: no channel was called and no
  // record was written.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(servers().empty());
}

TEST_F(AppCliSettingsMemoryMcpTest, AddedServerIsStoredDisabledBehindADocket) {
  // The first word after the verb is the name, the next the command, and the rest its arguments;
  // `--cwd` is taken out as an option.
  auto added = executor().handle_mcp(state, {"add", "srv", "node", "a.js", "--cwd", "/srv"}, Json::object());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->at("status"), "pending");
  ASSERT_EQ(servers().size(), 1u);
  const McpServerRecord stored = servers().front();
  EXPECT_EQ(stored.name, "srv");
  EXPECT_EQ(stored.command, "node");
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(docket_count(), 1u);
  const Json docket = added->at("docket");
  EXPECT_EQ(docket.at("status"), "pending");
  // The docket shows the full command with its arguments, so whoever decides on it sees what would
  // run.
  EXPECT_NE(docket.at("body").get<std::string>().find("node a.js"), std::string::npos);
  EXPECT_EQ(events.payloads_of("runtime:review-docket-changed").size(), 1u);

  // Asking again for the same server neither enables it nor raises a second docket.
  auto enable = executor().handle_mcp(state, {"enable", "srv"}, Json::object());
  // The enable call succeeds even though the server stays disabled, so success here does not mean
  // that the server is on.
  ASSERT_TRUE(enable) << enable.error();
  EXPECT_FALSE(servers().front().enabled);
  EXPECT_EQ(docket_count(), 1u);

  // An "enabled" flag in the payload changes nothing; url servers must be web addresses.
  auto with_flag = executor().handle_mcp(state, {"save"},
                                         Json{{"server", {{"id", "w"}, {"name", "web"}, {"enabled", true},
                                                          {"transport", "streamable-http"},
                                                          {"url", "http://127.0.0.1:9/mcp"}}}});
  ASSERT_TRUE(with_flag) << with_flag.error();
  EXPECT_FALSE(servers().back().enabled);
  EXPECT_EQ(docket_count(), 2u);
  // Neither the file address nor the name with a space is accepted.
  EXPECT_FALSE(executor().handle_mcp(state, {"add", "f"}, Json{{"url", "file:///etc/passwd"}}));
  EXPECT_FALSE(executor().handle_mcp(state, {"add", "bad name", "node"}, Json::object()));
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliSettingsMemoryMcpTest, SavedServersAreReachedThroughTheChannels) {
  // Id and name differ on purpose, so the calls below show which of the two each verb accepts.
  save_server("id-1", "named", true, Json{{"enabled", true}, {"tokenPath", "/t"}});
  auto probed = executor().handle_mcp(state, {"test"}, Json{{"serverId", "named"}});
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(calls().back().channel, "mcp:test");
  // The server was found by name, and the reference is sent on as the caller wrote it, not
  // replaced by "id-1".
  EXPECT_EQ(calls().back().payload, (Json{{"serverId", "named"}}));

  auto called = executor().handle_mcp(state, {"call", "--session-id", "s9"}, Json{{"id", "id-1"}});
  ASSERT_TRUE(called) << called.error();
  // Absent method and params are sent as an empty text and an empty object, and the session id
  // comes from the option.
  EXPECT_EQ(calls().back().payload,
            (Json{{"method", ""}, {"params", Json::object()}, {"serverId", "id-1"}, {"sessionId", "s9"}}));

  const std::size_t before = calls().size();
  // An unknown server is refused from the store before the channel is called.
  EXPECT_EQ(executor().handle_mcp(state, {"test"}, Json{{"serverId", "nope"}}).error().message(), "MCP server `nope` not found");
  EXPECT_EQ(executor().handle_mcp(state, {"get"}, Json::object()).error().message(), "mcp get requires --id");
  EXPECT_EQ(calls().size(), before);
  // Get does not look in the store first: "srv" was never saved here, yet the request goes to the
  // channel.
  ASSERT_TRUE(executor().handle_mcp(state, {"get", "srv"}, Json::object()));
  EXPECT_EQ(calls().back().payload, (Json{{"serverId", "srv"}}));

  EXPECT_EQ(*executor().handle_mcp(state, {"oauth-status", "id-1"}, Json::object()),
            (Json{{"connected", true}, {"success", true}, {"tokenPath", "/t"}}));
  // The status is looked up by id only. A name finds no token and answers "not connected", still
  // as a success.
  EXPECT_EQ(*executor().handle_mcp(state, {"oauth-status", "named"}, Json::object()),
            (Json{{"connected", false}, {"success", true}, {"tokenPath", ""}}));
}

}  // namespace
}  // namespace vantor::tools::app_cli
