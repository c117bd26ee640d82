// The choice of folders a server may see: only the user's channel saves it, a record
// saved before the choice existed sees none, and where a folder may lie.
#include "mcp/roots.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "mcp/manager.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using commands::ChannelCall;
using commands::ChannelCaller;

// Adds a server, tries the choice once as each caller that is not the user, then as the front end.
// The stored record is read between these steps, so a refusal that had already changed the store
// would show.
TEST(McpRoots, OnlyTheUserChoosesAndTheChoiceIsSavedWithTheServer) {
  testing::TempHome home;
  testing::EventRecorder events;
  // The lambda is called on the spot, so the state starts with a workspace folder inside the
  // temporary home, and no test folder lands elsewhere.
  AppState state{home.root() / "Vantor" / "vantor-state.json", [&] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   store.active_space_id = "default";
                   return store;
                 }()};
  auto call = [&](const char* channel, Json payload, ChannelCaller caller) {
    return commands::handle_channel(events, ChannelCall(channel, std::move(payload), caller), state);
  };
  // The server added under the name "files" is addressed as "mcp-files" in the calls below.
  ASSERT_TRUE(call("mcp:add", Json{{"name", "files"}, {"command", "cat"}, {"enabled", false}}, ChannelCaller::front_end));
  auto root = workspace::workspace_root(state);
  ASSERT_TRUE(root) << root.error();
  // The stored folders are compared as text at the end, so the expected path must have its links
  // resolved too. A temporary folder reached through a link would otherwise differ in spelling
  // only.
  const fs::path workspace = fs::canonical(*root);
  // The folder has to exist before it is chosen, since a path that is not a folder is refused.
  fs::create_directories(workspace / "drafts");

  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    auto refused = call("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", {"drafts"}}}, caller);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("mcp:set-roots"), std::string::npos) << refused.error();
  }
  // Reads the record anew at each call and returns it by value, so a check never looks at a copy
  // taken before the last change. Index 0 is the one server added above.
  const auto saved = [&] {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers.at(0); });
  };
  EXPECT_TRUE(mcp_root_folders(saved()).empty());
  // An empty folder list alone could also come from settings written with nothing in them; the
  // unset field proves that nothing was written.
  EXPECT_FALSE(saved().oauth.has_value()) << "a refused choice still wrote settings";

  auto chosen = call("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", {"drafts", "drafts/"}}},
                     ChannelCaller::front_end);
  ASSERT_TRUE(chosen) << chosen.error();
  // Both spellings, "drafts" and "drafts/", lead to the same folder, so one entry is stored. It is
  // the absolute path, not the text that was sent.
  EXPECT_EQ(mcp_root_folders(saved()), std::vector<std::string>{(workspace / "drafts").string()});
  // Reading the choice is open to the agent; it learns the folders, not a way to widen them.
  auto read = call("mcp:roots", Json{{"serverId", "mcp-files"}}, ChannelCaller::agent);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["folders"][0]["relative"], "drafts");
}

// Works on a bare record, without a store or channel, and compares the whole settings value after
// each change, so a stray key would show.
TEST(McpRoots, ARecordWithoutAChoiceSeesNoneAndTheSettingGoesWhereTheOthersAre) {
  runtime_records::McpServerRecord record;
  EXPECT_FALSE(mcp_declares_roots(record));
  // The answer keeps its "roots" key with an empty list, so the reader meets a list of no entries
  // and not a missing or null value.
  EXPECT_EQ(mcp_roots_list_result(fs::path("/"), record), (Json{{"roots", Json::array()}}));
  set_mcp_root_folders(record, {});
  EXPECT_FALSE(record.oauth.has_value()) << "clearing a choice never made wrote settings";

  // Older records keep their settings under "policy": the choice joins them there.
  record.oauth = Json{{"policy", {{"approvalMode", "always"}}}};
  set_mcp_root_folders(record, {"/work/space"});
  EXPECT_EQ(*record.oauth, (Json{{"policy", {{"approvalMode", "always"}, {"roots", {"/work/space"}}}}}));
  EXPECT_TRUE(mcp_declares_roots(record));
  set_mcp_root_folders(record, {});
  // Clearing takes out "roots" alone: the approval mode beside it stays, and so does the "policy"
  // object that holds both.
  EXPECT_EQ(*record.oauth, (Json{{"policy", {{"approvalMode", "always"}}}}));

  // What an older file or a hand edit may hold: not a list, or entries that are not text.
  for (const Json& odd : {Json("/work"), Json(Json::array({1, nullptr, ""}))}) {
    // This time the settings sit under "vantor", the other place a choice is read from. Neither
    // value holds a usable folder: the first is plain text, and the list has a number, a null and
    // an empty text.
    record.oauth = Json{{"vantor", {{"roots", odd}}}};
    EXPECT_FALSE(mcp_declares_roots(record)) << odd;
  }
}

TEST(McpRoots, AFolderMustBeTheWorkspaceOrInsideItWithEveryLinkFollowed) {
  testing::TempHome home;
  const fs::path workspace = fs::canonical(home.tmp()) / "space";
  // The name starts with the whole name of the workspace, so a check that only compared the
  // beginnings of the two paths would take "space-other" for a folder inside "space".
  const fs::path outside = fs::canonical(home.tmp()) / "space-other";
  fs::create_directories(workspace / "a" / "b");
  fs::create_directories(outside);
  std::ofstream(workspace / "file.txt") << "x";
  fs::create_directory_symlink(outside, workspace / "out");
  // The two links separate the cases: "out" lies in the workspace but leads outside, while "short"
  // leads to another folder inside and is accepted as "a/b".
  fs::create_directory_symlink(workspace / "a" / "b", workspace / "short");

  struct Case {
    std::string requested;
    std::string found;  // relative to the workspace; empty with `error`
    std::string error;
  };
  // The place is judged before the kind: "missing" is not a folder, but "../missing" is outside,
  // although neither exists. An empty request means the workspace itself.
  const Case cases[] = {
      {"", ".", ""},
      {workspace.string(), ".", ""},
      {"a/b", "a/b", ""},
      {"a/../a", "a", ""},
      {"short", "a/b", ""},
      {(workspace / "short").string(), "a/b", ""},
      {"out", "", "`out` is outside the workspace"},
      {"out/", "", "`out/` is outside the workspace"},
      {outside.string(), "", "is outside the workspace"},
      {"..", "", "`..` is outside the workspace"},
      {"../space-other", "", "outside the workspace"},
      {"/", "", "`/` is outside the workspace"},
      {"file.txt", "", "`file.txt` is not a folder"},
      {"missing", "", "`missing` is not a folder"},
      {"../missing", "", "`../missing` is outside the workspace"},
  };
  for (const Case& item : cases) {
    auto found = workspace_root_folder(workspace, item.requested);
    if (item.error.empty()) {
      ASSERT_TRUE(found) << item.requested << ": " << found.error();
      // The relative path is worked out from the text alone, without following links, so "short"
      // gives "a/b" only if the returned path was already resolved.
      EXPECT_EQ(found->lexically_relative(workspace), fs::path(item.found)) << item.requested;
    } else {
      ASSERT_FALSE(found) << item.requested << " → " << found->string();
      EXPECT_NE(found.error().message().find(item.error), std::string::npos) << found.error();
    }
  }
}

}  // namespace
}  // namespace vantor::mcp
