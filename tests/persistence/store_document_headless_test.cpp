// The store file a running program writes after memory changes through their channel:
// assembled from the texts of earlier saves, it must still be exactly the whole
// document of what it holds, also when the program is killed right after an answer.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence_test_support.h"
#include "store/app_store.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoreDocumentHeadless : public ::testing::Test {
 protected:
  StoreDocumentHeadless() {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << Json{{"activeSpaceId", "default"},
                                        {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}}}
                                       .dump();
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    return child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }

  // The file read back and written whole again gives the same bytes; returns its store.
  store::AppStore expect_whole_document(const std::string& step) {
    const std::string text = test::read_file(state_file());
    auto store = store::read_store_document(text);
    EXPECT_TRUE(store.has_value()) << step;
    if (!store) return {};
    EXPECT_TRUE(store::write_store_document(*store) == text) << step << ": the store file is not the whole document";
    return std::move(*store);
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(StoreDocumentHeadless, MemoryChangesLeaveTheWholeDocumentOnDisk) {
  vantor::testing::HeadlessChild child(home_);
  std::vector<std::string> ids;
  for (const char* content : {"喜欢喝乌龙茶", "周末去跑步", "住在杭州", "养了一只猫"}) {
    Json added = invoke(child, "memory:add", {{"content", content}, {"type", "fact"}});
    ASSERT_TRUE(added.contains("ok")) << added;
  }
  // An add is durable in the memory folder's journal when it answers; the store file
  // holds no memories.
  store::AppStore saved = expect_whole_document("after the adds");
  EXPECT_TRUE(saved.memories.empty());
  const Json listed_after_adds = invoke(child, "memory:list", Json::object());
  for (const Json& memory : listed_after_adds["ok"]) ids.push_back(memory.value("id", ""));
  ASSERT_EQ(ids.size(), 4u) << listed_after_adds;

  Json updated = invoke(child, "memory:update", {{"id", ids[1]}, {"content", "周末去游泳"}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  saved = expect_whole_document("after an update");
  Json deleted = invoke(child, "memory:delete", {{"id", ids[0]}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  saved = expect_whole_document("after a delete");
  Json archived = invoke(child, "memory:archive", {{"id", ids[2]}});
  ASSERT_TRUE(archived.contains("ok")) << archived;
  expect_whole_document("after an archive");

  // Killed right after the answer: the file is still whole, and the edit and the last
  // add (both in the memory folder's journals) come back with the next start.
  Json last = invoke(child, "memory:add", {{"content", "最后一条"}});
  ASSERT_TRUE(last.contains("ok")) << last;
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);
  expect_whole_document("after the kill");

  vantor::testing::HeadlessChild restarted(home_);
  Json listed = invoke(restarted, "memory:list", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed;
  bool found = false;
  bool updated_found = false;
  for (const Json& memory : listed["ok"]) {
    found = found || memory.value("content", "") == "最后一条";
    updated_found = updated_found || memory.value("content", "") == "周末去游泳";
  }
  EXPECT_TRUE(found) << listed;
  EXPECT_TRUE(updated_found) << listed;
  saved = expect_whole_document("after the restart");
  EXPECT_TRUE(saved.memories.empty());
}

// Saves that leave the store file's part unchanged (session changes only) hand the
// last document on as it is; a record edited in between to a text of the same length
// must still reach the file, and stay in it through the next such save.
TEST_F(StoreDocumentHeadless, AnEditOfTheSameLengthBetweenUnchangedSavesReachesTheFile) {
  vantor::testing::HeadlessChild child(home_);
  std::vector<std::string> ids;
  for (const char* goal : {"喜欢喝乌龙茶", "周末去跑步", "住在杭州"}) {
    Json added = invoke(child, "archives:create", {{"name", "档案"}, {"goal", goal}});
    ASSERT_TRUE(added.contains("ok")) << added;
    ids.push_back(added["ok"].value("id", ""));
  }
  const fs::path index = state_file().parent_path() / "sessions" / "index.json";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Waits until `holds` is true of the text of `file`.
  auto wait_for = [&](const fs::path& file, const std::function<bool(const std::string&)>& holds) {
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code missing;
      if (fs::exists(file, missing) && holds(test::read_file(file))) return true;
      (void)child.read_line(50ms);
    }
    return false;
  };
  Json session = invoke(child, "chat:create-session", "一个会话");
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string session_id = session["ok"].value("id", "");
  ASSERT_FALSE(session_id.empty()) << session;
  // Listed by the index, or by its journal, which takes a change of a few entries.
  const fs::path journal = index.parent_path() / "index.json.journal";
  auto index_holds = [&](std::string_view what) {
    return [&journal, what](const std::string& text) {
      std::error_code missing;
      return text.find(what) != std::string::npos ||
             (fs::exists(journal, missing) && test::read_file(journal).find(what) != std::string::npos);
    };
  };
  ASSERT_TRUE(wait_for(index, index_holds(session_id)));
  ASSERT_TRUE(wait_for(state_file(), [&](const std::string& text) { return text.find("住在杭州") != std::string::npos; }));
  store::AppStore saved = expect_whole_document("after a save of a session alone");
  ASSERT_EQ(saved.archive_profiles.size(), 3u);

  const std::string edited = "周末去游泳";
  ASSERT_EQ(edited.size(), saved.archive_profiles[1].goal.value_or("").size());
  Json updated = invoke(child, "archives:update", {{"id", ids[1]}, {"goal", edited}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  ASSERT_TRUE(wait_for(state_file(), [&](const std::string& text) { return text.find(edited) != std::string::npos; }));
  expect_whole_document("after the edit");

  Json renamed = invoke(child, "chat:rename-session", {{"sessionId", session_id}, {"title", "同一个会话"}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed;
  ASSERT_TRUE(wait_for(index, index_holds("同一个会话")));
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);
  saved = expect_whole_document("after the second save of a session alone");
  ASSERT_EQ(saved.archive_profiles.size(), 3u);
  EXPECT_EQ(saved.archive_profiles[1].goal.value_or(""), edited);
}

// The running program reads the texts of unchanged records back from the store file
// it last wrote: one another writer edited in place since (same size, same file) lends
// none of them, and the next save writes the program's own whole document again.
TEST_F(StoreDocumentHeadless, AStoreFileEditedInPlaceByAnotherWriterLendsNoTexts) {
  vantor::testing::HeadlessChild child(home_);
  std::string edited_id;
  for (const char* goal : {"喜欢喝乌龙茶", "周末去跑步", "住在杭州"}) {
    Json added = invoke(child, "archives:create", {{"name", "档案"}, {"goal", goal}});
    ASSERT_TRUE(added.contains("ok")) << added;
    if (std::string_view(goal) == "住在杭州") edited_id = added["ok"].value("id", "");
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto wait_for_text = [&](std::string_view what) {
    while (std::chrono::steady_clock::now() < deadline) {
      if (test::read_file(state_file()).find(what) != std::string::npos) return true;
      (void)child.read_line(50ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for_text("住在杭州"));
  store::AppStore saved = expect_whole_document("after the adds");
  ASSERT_EQ(saved.archive_profiles.size(), 3u);

  std::string text = test::read_file(state_file());
  const std::string own = "周末去跑步", other = "周末去爬山";
  for (auto at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.replace(at, own.size(), other);
  {
    std::fstream out(state_file(), std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Json updated = invoke(child, "archives:update", {{"id", edited_id}, {"goal", "住在上海"}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  ASSERT_TRUE(wait_for_text("住在上海"));
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);
  saved = expect_whole_document("after the other writer and an update");
  ASSERT_EQ(saved.archive_profiles.size(), 3u);
  EXPECT_EQ(test::read_file(state_file()).find(other), std::string::npos);
}

}  // namespace
}  // namespace vantor::persistence
