#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// The import of the previous generation's database, run by the real program at the
// user's request, over a store and a workspace that already hold data of their own.
namespace vantor::migration::legacy_import_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The files below `folder` that name any of `ids`, one line each.
std::string files_naming(const fs::path& folder, const std::set<std::string>& ids) {
  std::string naming;
  std::error_code missing;
  for (fs::recursive_directory_iterator at(folder, missing), end; !missing && at != end; at.increment(missing)) {
    if (!at->is_regular_file()) continue;
    std::ifstream in(at->path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string& id : ids) {
      if (text.find(id) != std::string::npos) naming += at->path().string() + " names " + id + "\n";
    }
  }
  return naming;
}

std::set<std::string> ids_of(const Json& records) {
  std::set<std::string> ids;
  for (const Json& record : records) ids.insert(record.value("id", ""));
  return ids;
}

// Records that only the store holds (the memories just read from the old database, an
// advisor kept nowhere else) stay when the collections are reloaded from the workspace
// files; a record the files hold as well comes from the files.
TEST(LegacyImportHeadless, TheWorkspaceReloadKeepsRecordsOnlyTheStoreHolds) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path db = home.config() / "quell-march-desktop" / "quellmarch.db";
  put_file(home.root() / "fixture.sql", R"(
create table chat_sessions (id text, title text, created_at integer, updated_at integer);
insert into chat_sessions values ('legacy-1', 'Old chat', 1, 1);
create table user_memories (id text, content text, type text, tags text, created_at integer, updated_at integer);
insert into user_memories values ('legacy-mem-1', 'likes green tea', 'preference', '[]', 10, 10);
insert into user_memories values ('legacy-mem-2', 'writes in the morning', 'general', '[]', 20, 20);
insert into user_memories values ('shared-mem', 'old text', 'general', '[]', 5, 5);
)");
  fs::create_directories(db.parent_path());
  const std::string command = fmt::format("sqlite3 '{}' < '{}'", db.string(), (home.root() / "fixture.sql").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  put_file(workspace / "memory" / "catalog.json",
           Json{{"memories", Json::array({Json{{"id", "file-mem"}, {"content", "from the files"}, {"type", "general"},
                                               {"tags", Json::array()}, {"createdAt", 30}},
                                          Json{{"id", "shared-mem"}, {"content", "file text"}, {"type", "general"},
                                               {"tags", Json::array()}, {"createdAt", 5}}})}}
               .dump());
  const fs::path store_file = home.config() / "Vantor" / "vantor-state.json";
  put_file(store_file, Json{{"settings", {{"workspace_dir", workspace.string()}}},
                            {"advisors", Json::array({Json{{"id", "advisor-store-only"},
                                                           {"name", "Kept"},
                                                           {"avatar", ""},
                                                           {"personality", ""},
                                                           {"systemPrompt", ""},
                                                           {"knowledgeFiles", Json::array()},
                                                           {"createdAt", "1"},
                                                           {"updatedAt", "1"}}})}}
                           .dump());

  {
    testing::HeadlessChild child(home);
    Json started = child.request(1, "ipc_invoke", Json{{"channel", "app:startup-migration-start"}}, 30s);
    ASSERT_TRUE(started.contains("ok")) << started;
    std::string status;
    for (int id = 2; id < 600 && status != "completed" && status != "failed"; ++id) {
      std::this_thread::sleep_for(100ms);
      Json answer = child.request(id, "ipc_invoke", Json{{"channel", "app:startup-migration-status"}}, 30s);
      status = answer["ok"].value("status", "");
    }
    ASSERT_EQ(status, "completed");
    EXPECT_EQ(child.finish(30s), 0);
  }

  std::ifstream in(store_file);
  const Json store = Json::parse(in, nullptr, false);
  // The memories are kept in the workspace's memory folder, the store file holds none.
  EXPECT_EQ(store.value("memories", Json::array()), Json::array());
  const std::set<std::string> imported = {"file-mem", "shared-mem", "legacy-mem-1", "legacy-mem-2"};
  // The store names no space, so the program starts in the fallback workspace and the
  // import moves it to the folder the settings name: the imported lists are written
  // there, none into the workspace it left.
  for (const fs::path& left : {home.home() / ".vantor", home.home() / "Vantor"}) {
    EXPECT_EQ(files_naming(left / "memory", imported), "") << left;
  }
  // What the next start reads back from the workspace's memory folder.
  {
    testing::HeadlessChild child(home);
    const Json listed = child.request(1, "ipc_invoke", Json{{"channel", "memory:list"}}, 30s);
    ASSERT_TRUE(listed.contains("ok")) << listed;
    std::set<std::string> memory_ids;
    for (const Json& memory : listed["ok"]) {
      memory_ids.insert(memory.value("id", ""));
      if (memory.value("id", "") == "shared-mem") EXPECT_EQ(memory.value("content", ""), "file text");
    }
    EXPECT_EQ(memory_ids, imported);
    EXPECT_EQ(child.finish(30s), 0);
  }
  EXPECT_EQ(ids_of(store.value("advisors", Json::array())), std::set<std::string>{"advisor-store-only"})
      << store.value("advisors", Json());
}

}  // namespace
}  // namespace vantor::migration::legacy_import_headless
