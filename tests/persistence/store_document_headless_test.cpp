// The store file a running program writes after memory changes through their channel:
// assembled from the texts of earlier saves, it must still be exactly the whole
// document of what it holds, also when the program is killed right after an answer.
#include <signal.h>

#include <filesystem>
#include <fstream>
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
  AppStore expect_whole_document(const std::string& step) {
    const std::string text = test::read_file(state_file());
    auto store = read_store_document(text);
    EXPECT_TRUE(store.has_value()) << step;
    if (!store) return {};
    EXPECT_TRUE(write_store_document(*store) == text) << step << ": the store file is not the whole document";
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
  AppStore saved = expect_whole_document("after the adds");
  ASSERT_EQ(saved.memories.size(), 4u);
  for (const auto& memory : saved.memories) ids.push_back(memory.id);

  Json updated = invoke(child, "memory:update", {{"id", ids[1]}, {"content", "周末去游泳"}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  saved = expect_whole_document("after an update");
  Json deleted = invoke(child, "memory:delete", {{"id", ids[0]}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  saved = expect_whole_document("after a delete");
  Json archived = invoke(child, "memory:archive", {{"id", ids[2]}});
  ASSERT_TRUE(archived.contains("ok")) << archived;
  expect_whole_document("after an archive");

  // Killed right after the answer: the file holds the last change, whole.
  Json last = invoke(child, "memory:add", {{"content", "最后一条"}});
  ASSERT_TRUE(last.contains("ok")) << last;
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);
  saved = expect_whole_document("after the kill");
  bool found = false;
  for (const auto& memory : saved.memories) found = found || memory.content == "最后一条";
  EXPECT_TRUE(found);
  bool updated_found = false;
  for (const auto& memory : saved.memories) updated_found = updated_found || memory.content == "周末去游泳";
  EXPECT_TRUE(updated_found);
}

}  // namespace
}  // namespace vantor::persistence
