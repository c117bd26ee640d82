// The save a start makes of the store it loaded runs beside the first answers: a start
// killed before it must lose nothing, the save must still come without any call, and a
// sign-in the start moves out of the settings must be out of the store file before the
// first answer.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace_lists.h"
#include "persistence_test_support.h"
#include "store/app_store.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSeededMemories = 300;

class StartSaveHeadless : public ::testing::Test {
 protected:
  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  // A store file as another writer leaves it: compact, without the members a save adds.
  void seed(Json settings) {
    settings["workspace_dir"] = (home_.root() / "ws").string();
    Json memories = Json::array();
    Json history = Json::array();
    for (int i = 0; i < kSeededMemories; ++i) {
      const std::string id = "memory-" + std::to_string(1'700'000'000'000 + i);
      Json memory = {{"id", id},
                     {"content", "seeded memory " + std::to_string(i)},
                     {"type", "fact"},
                     {"tags", Json::array({"seed"})},
                     {"entities", Json::array()},
                     {"scope", "user"},
                     {"status", "active"},
                     {"createdAt", 1'700'000'000'000 + i},
                     {"revision", 1},
                     {"source", {{"kind", "tool"}}},
                     {"confidence", 0.75}};
      history.push_back({{"id", "memory-history-" + std::to_string(i)},
                         {"memoryId", id},
                         {"originId", id},
                         {"action", "create"},
                         {"timestamp", 1'700'000'000'000 + i},
                         {"after", memory}});
      memories.push_back(std::move(memory));
    }
    fs::create_directories(state_file().parent_path());
    test::write_file(state_file(), Json{{"activeSpaceId", "default"},
                                        {"settings", std::move(settings)},
                                        {"memories", std::move(memories)},
                                        {"memoryHistory", std::move(history)}}
                                       .dump());
  }

  // Asks a channel no area knows, which reads nothing: its answer is the start's first.
  void first_answer(vantor::testing::HeadlessChild& child) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", "test:no-such-channel"}}, 60s);
    ASSERT_TRUE(answer.contains("error")) << answer;
  }

  std::size_t listed_memories(vantor::testing::HeadlessChild& child) {
    Json listed = child.request(++id_, "ipc_invoke", Json{{"channel", "memory:list"}}, 60s);
    EXPECT_TRUE(listed.contains("ok") && listed["ok"].is_array()) << listed;
    return listed.contains("ok") && listed["ok"].is_array() ? listed["ok"].size() : 0;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(StartSaveHeadless, AStartKilledBeforeItsSaveLosesNothingAndAStartLeftRunningSaves) {
  seed(Json::object());
  const std::string seeded = test::read_file(state_file());
  {
    vantor::testing::HeadlessChild killed(home_);
    first_answer(killed);
    ::kill(killed.pid(), SIGKILL);
    (void)killed.finish(30s);
  }
  // Either the file as it was or the start's whole save of it: never a part of either.
  // The memories go to the memory folder first; a store file that no longer carries
  // them is only written once the folder holds every one, synced.
  const fs::path memory = home_.root() / "ws" / "memory";
  auto folder_memories = [&] {
    return read_workspace_records<store::UserMemoryRecord>(memory / "catalog.json", "memories").size();
  };
  auto folder_history = [&] {
    return read_workspace_records<store::MemoryHistoryRecord>(memory / "history.json", "items").size();
  };
  const std::string after_kill = test::read_file(state_file());
  if (after_kill != seeded) {
    auto store = store::read_store_document(after_kill);
    ASSERT_TRUE(store.has_value()) << "the store file is not whole after the kill";
    EXPECT_EQ(store->memories.size() + (store->memories.empty() ? folder_memories() : 0),
              static_cast<std::size_t>(kSeededMemories));
    EXPECT_EQ(store->memory_history.size() + (store->memory_history.empty() ? folder_history() : 0),
              static_cast<std::size_t>(kSeededMemories));
  }

  vantor::testing::HeadlessChild child(home_);
  first_answer(child);
  // The start's save comes by itself: the file becomes the whole document the program
  // writes, its memories in the memory folder, without another call.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto saved_whole = [&] {
    const std::string text = test::read_file(state_file());
    auto store = store::read_store_document(text);
    return store && store::write_store_document(*store) == text ? std::optional<store::AppStore>(std::move(*store)) : std::nullopt;
  };
  std::optional<store::AppStore> saved;
  while (!(saved = saved_whole()) && std::chrono::steady_clock::now() < deadline) (void)child.read_line(50ms);
  ASSERT_TRUE(saved.has_value()) << "the start never saved the store it loaded";
  EXPECT_TRUE(saved->memories.empty());
  EXPECT_TRUE(saved->memory_history.empty());
  EXPECT_EQ(folder_memories(), static_cast<std::size_t>(kSeededMemories));
  EXPECT_EQ(folder_history(), static_cast<std::size_t>(kSeededMemories));
  EXPECT_EQ(listed_memories(child), static_cast<std::size_t>(kSeededMemories));
  EXPECT_EQ(child.finish(30s), 0);
}

TEST_F(StartSaveHeadless, ASignInMovedOutOfTheSettingsIsOutOfTheStoreFileAtTheFirstAnswer) {
  seed(Json{{"vantor_auth_session_json",
             Json{{"accessToken", "at-legacy-SECRET"}, {"refreshToken", "rt-legacy-SECRET"}}.dump()}});
  vantor::testing::HeadlessChild child(home_);
  first_answer(child);
  const std::string text = test::read_file(state_file());
  EXPECT_EQ(text.find("at-legacy-SECRET"), std::string::npos) << "the moved sign-in is still in the store file";
  EXPECT_EQ(text.find("rt-legacy-SECRET"), std::string::npos) << "the moved sign-in is still in the store file";
  EXPECT_EQ(listed_memories(child), static_cast<std::size_t>(kSeededMemories));
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);

  // The sign-in lives on in its own file, and the next start finds every memory.
  vantor::testing::HeadlessChild restarted(home_);
  first_answer(restarted);
  EXPECT_NE(test::read_file(home_.config() / "Vantor" / "auth-state.json").find("at-legacy-SECRET"),
            std::string::npos);
  EXPECT_EQ(listed_memories(restarted), static_cast<std::size_t>(kSeededMemories));
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A save cut short by a kill leaves its temporary sibling, as large as the store, beside
// the store file: the next start removes it, but never the temporary file of a writer
// still running, nor a file that only looks like one.
TEST_F(StartSaveHeadless, AStartRemovesTheTemporaryFilesOfKilledWritersOnly) {
  seed(Json::object());
  const std::string seeded = test::read_file(state_file());
  const fs::path folder = state_file().parent_path();
  int killed_pid = 0;
  {
    vantor::testing::HeadlessChild killed(home_);
    first_answer(killed);
    killed_pid = killed.pid();
    ::kill(killed.pid(), SIGKILL);
    (void)killed.finish(30s);
  }
  const std::string alive = std::to_string(::getpid());
  const std::string dead = std::to_string(killed_pid);
  const std::vector<std::string> removed = {"vantor-state.json.tmp." + dead + ".1", "auth-state.json.tmp." + dead + ".7"};
  const std::vector<std::string> kept = {"vantor-state.json.tmp." + alive + ".3", "vantor-state.json.tmp." + dead,
                                         "notes.tmp." + dead + ".x", ".tmp." + dead + ".2"};
  for (const auto& name : removed) test::write_file(folder / name, seeded);
  for (const auto& name : kept) test::write_file(folder / name, "x");

  vantor::testing::HeadlessChild child(home_);
  first_answer(child);
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name << " was left behind";
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name << " was removed";
  EXPECT_EQ(listed_memories(child), static_cast<std::size_t>(kSeededMemories));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::persistence
