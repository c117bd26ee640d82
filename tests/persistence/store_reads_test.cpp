#include "persistence/store_reads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "persistence_test_support.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

store::MediaAssetRecord asset(std::string id, std::string title) {
  store::MediaAssetRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  return record;
}

runtime_records::McpServerRecord server(std::string id, std::string name, std::optional<Json> oauth = {}) {
  runtime_records::McpServerRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.oauth = std::move(oauth);
  return record;
}

TEST(StoreReads, CliExecutionModeTakesOnlyTheTwoExactTrimmedWords) {
  struct Case {
    Json setting;
    std::string mode;
  };
  const std::vector<Case> cases = {
      {Json("  unrestricted \n"), "unrestricted"}, {Json("managed"), "managed"},
      {Json("Unrestricted"), "host_compatible"},   {Json(5), "host_compatible"},
      {Json("sandbox"), "host_compatible"},        {Json(nullptr), "host_compatible"},
  };
  testing::TempHome home;
  for (const auto& c : cases) {
    store::AppStore store;
    store.settings = Json::object();
    if (!c.setting.is_null()) store.settings["cli_runtime_execution_mode"] = c.setting;
    AppState state(home.root() / "vantor-state.json", std::move(store));
    EXPECT_EQ(read_cli_execution_mode(state).value(), c.mode) << c.setting.dump();
  }
  AppState no_settings(home.root() / "vantor-state.json", store::AppStore{});
  EXPECT_EQ(read_cli_execution_mode(no_settings).value(), "host_compatible");
}

TEST(StoreReads, LookupsCopyTheFirstMatch) {
  testing::TempHome home;
  store::AppStore store;
  store.active_space_id = "space-2";
  store.settings = Json{{"theme", "dark"}};
  store.media_assets = {asset("a", "first"), asset("a", "second"), asset("b", "other")};
  // "dup" is the name of the first server and the id of a later one: the first wins.
  store.mcp_servers = {server("one", "dup", Json{{"enabled", true}, {"tokenPath", "/t/one"}}),
                       server("dup", "two", Json{{"enabled", "yes"}, {"tokenPath", 5}}),
                       server("plain", "three")};
  store.chat_sessions = {test::make_session("s1"), test::make_session("s2")};
  store.chat_sessions[1].metadata = Json{{"contextType", "file"}};
  cli_runtime::types::CliExecutionRecord execution;
  execution.id = "exec-1";
  store.cli_executions = {execution};
  AppState state(home.root() / "vantor-state.json", std::move(store));

  EXPECT_EQ(read_active_space_id(state).value(), "space-2");
  EXPECT_EQ(read_settings(state).value(), (Json{{"theme", "dark"}}));
  EXPECT_EQ(find_media_asset(state, "a").value()->title, "first");
  EXPECT_FALSE(find_media_asset(state, "A").value().has_value());

  EXPECT_EQ(find_mcp_server(state, "dup").value().id, "one");
  EXPECT_EQ(find_mcp_server(state, "two").value().id, "dup");
  EXPECT_EQ(find_mcp_server(state, "missing").error().message(), "MCP server `missing` not found");

  EXPECT_FALSE(find_session_metadata(state, "s1").value().has_value());
  EXPECT_EQ(find_session_metadata(state, "s2").value(), (Json{{"contextType", "file"}}));
  EXPECT_FALSE(find_session_metadata(state, "nope").value().has_value());

  EXPECT_EQ(find_cli_execution(state, "exec-1").value()->id, "exec-1");
  EXPECT_FALSE(find_cli_execution(state, "exec-2").value().has_value());
}

TEST(StoreReads, McpOauthStatusAlwaysSucceeds) {
  testing::TempHome home;
  store::AppStore store;
  store.mcp_servers = {server("on", "a", Json{{"enabled", true}, {"tokenPath", "/tok"}}),
                       server("odd", "b", Json{{"enabled", "true"}, {"tokenPath", 7}}),
                       server("off", "c", Json{{"enabled", false}, {"tokenPath", "/x"}}),
                       server("bare", "d")};
  AppState state(home.root() / "vantor-state.json", std::move(store));
  struct Case {
    std::string id;
    bool connected;
    std::string token_path;
  };
  for (const auto& c : {Case{"on", true, "/tok"}, Case{"odd", false, ""}, Case{"off", false, "/x"},
                        Case{"bare", false, ""}, Case{"unknown", false, ""}}) {
    EXPECT_EQ(mcp_oauth_status(state, c.id).value(),
              (Json{{"success", true}, {"connected", c.connected}, {"tokenPath", c.token_path}}))
        << c.id;
  }
}

TEST(StoreReads, MediaAssetChangesNeverDeduplicateAndEachSchedulesASave) {
  testing::TempHome home;
  store::AppStore store;
  store.media_assets = {asset("a", "old")};
  AppState state(home.root() / "vantor-state.json", std::move(store));

  ASSERT_TRUE(append_media_assets(state, {asset("a", "again"), asset("b", "new")}));
  ASSERT_TRUE(append_media_asset(state, asset("c", "tail")));
  ASSERT_TRUE(prepend_media_asset(state, asset("a", "head")));
  EXPECT_EQ(state.store_revision->load(), 3u);

  auto titles = with_store(state, [](const store::AppStore& s) {
    std::vector<std::string> out;
    for (const auto& a : s.media_assets) out.push_back(a.id + ":" + a.title.value_or(""));
    return out;
  });
  EXPECT_EQ(titles.value(), (std::vector<std::string>{"a:head", "a:old", "a:again", "b:new", "c:tail"}));
}

TEST(StoreReads, ReplaceSubjectsSwapsBothListsAndADamagedLockRefusesEveryAccessor) {
  testing::TempHome home;
  store::AppStore store;
  store.subjects.resize(3);
  store.categories.resize(2);
  AppState state(home.root() / "vantor-state.json", std::move(store));
  std::vector<store::SubjectRecord> subjects(1);
  subjects[0].id = "subject-1";
  ASSERT_TRUE(replace_subjects_and_categories(state, subjects, {}));
  auto sizes = with_store(state, [](const store::AppStore& s) { return std::pair(s.subjects.size(), s.categories.size()); });
  EXPECT_EQ(sizes.value(), (std::pair<std::size_t, std::size_t>(1, 0)));

  EXPECT_THROW(with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string damaged = "状态锁已损坏";
  EXPECT_EQ(read_cli_execution_mode(state).error().message(), damaged);
  EXPECT_EQ(read_active_space_id(state).error().message(), damaged);
  EXPECT_EQ(find_mcp_server(state, "x").error().message(), damaged);
  EXPECT_EQ(mcp_oauth_status(state, "x").error().message(), damaged);
  EXPECT_EQ(append_media_asset(state, asset("z", "z")).error().message(), damaged);
  EXPECT_EQ(replace_subjects_and_categories(state, {}, {}).error().message(), damaged);
}

}  // namespace
}  // namespace vantor::persistence
