// What an add writes before it answers: the memory's and its history entry's journal
// lines and the small files beside them, not the store file, which holds no memory once
// the first start took them into the memory folder. Killed right after an answer, the
// program starts again with every memory it answered, from the folder.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "memory/store_files.h"
#include "record_io/codec.h"
#include "store/app_store.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/io_faults.h"
#include "support/temp_home.h"
#include "seeded_memory_store.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory::add_writes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes the process has handed to write calls so far (all its threads).
std::uint64_t bytes_written_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  ADD_FAILURE() << "no write count for " << pid;
  return 0;
}

// The records a memory list's journal holds past its first line (none when missing).
std::size_t journal_records(const fs::path& journal) {
  const std::string text = text_of(journal);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return lines > 0 ? lines - 1 : 0;
}

class MemoryAddWritesHeadless : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.root() / "ws" / "memory"; }
  void seed_store(int count) {
    write_seeded_memory_store(state_file(), home_.root() / "ws", count, "about tea, running and the weekend market");
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  std::vector<std::string> listed_ids(vantor::testing::HeadlessChild& child) {
    std::vector<std::string> ids;
    for (const Json& memory : invoke(child, "memory:list", Json::object())) ids.push_back(memory.value("id", ""));
    return ids;
  }

  static bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

// At 2,000 memories the store file is megabytes; an add writes a few kilobytes. The
// smallest of five adds is looked at, so a background save that a slow machine lets
// fall inside one of them cannot decide the outcome. MEMORY.md, which the adds keep
// without sorting every memory again, lists what the whole catalog gives, also once a
// listed memory is archived and another comes back into the list. Then a kill
// right after an answer
// and a new start: every memory and history entry answered is there, in the memory
// folder, and the store file holds none of them.
TEST_F(MemoryAddWritesHeadless, AnAddWritesItsRecordNotTheStoreAndSurvivesAKill) {
  constexpr int kSeeded = 2000;
  seed_store(kSeeded);
  const auto store_size = fs::file_size(state_file());
  ASSERT_GT(store_size, 1'000'000u);
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    // The first add of a program writes the memory folder's lists whole.
    added.push_back(invoke(child, "memory:add", {{"content", "first lantern"}}).value("id", ""));
    std::uint64_t least = store_size;
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t before = bytes_written_by(child.pid());
      added.push_back(invoke(child, "memory:add", {{"content", "lantern " + std::to_string(i)}}).value("id", ""));
      least = std::min(least, bytes_written_by(child.pid()) - before);
    }
    EXPECT_LT(least, store_size / 8) << "an add wrote " << least << " bytes, the store file is " << store_size;
    // MEMORY.md lists what it would list made from the whole catalog: the memories
    // dated later than the adds first, then the adds, newest first.
    const fs::path folder = home_.root() / "ws" / "memory";
    std::string digest = text_of(folder / "MEMORY.md");
    const std::string expected =
        store::memory_markdown_text(workspace::loaders::load_memories_from_fs(folder), "stamp");
    const auto body = [](const std::string& text) { return text.substr(text.find("\n\n## Active Memories")); };
    EXPECT_EQ(body(digest), body(expected));
    EXPECT_NE(body(digest).find("lantern 4"), std::string::npos);
    // Archiving a listed memory lets the next newest back into the list, and adds after
    // that keep it as the whole catalog gives it.
    invoke(child, "memory:archive", {{"id", "memory-1700000000007"}});
    added.push_back(invoke(child, "memory:add", {{"content", "lantern after"}}).value("id", ""));
    digest = text_of(folder / "MEMORY.md");
    EXPECT_EQ(body(digest), body(store::memory_markdown_text(workspace::loaders::load_memories_from_fs(folder), "s")));
    EXPECT_EQ(body(digest).find("seeded note 7 "), std::string::npos);
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  {
    vantor::testing::HeadlessChild child(home_);
    const auto ids = listed_ids(child);
    EXPECT_EQ(ids.size(), kSeeded + added.size() - 1);  // the archived one is not listed
    for (const auto& id : added) EXPECT_TRUE(holds(ids, id)) << id;
    EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), kSeeded + added.size() + 1);
    EXPECT_EQ(invoke(child, "memory:search", {{"query", "lantern"}, {"limit", 20}}).size(), added.size());
    EXPECT_EQ(child.finish(30s), 0);
  }
  auto saved = vantor::store::read_store_document(text_of(state_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->memories.empty());
  EXPECT_TRUE(saved->memory_history.empty());
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder()).size(), kSeeded + added.size());
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder()).size(), kSeeded + added.size() + 1);
}

// Until the process has handed nothing to write calls for a while (a save an answer
// started is done by then): the bytes it wrote. A slow machine that holds a save back
// longer only makes the writes look smaller here, never larger.
std::uint64_t bytes_written_once_quiet(pid_t pid) {
  constexpr auto kQuiet = 1500ms;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::uint64_t last = bytes_written_by(pid);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t now = bytes_written_by(pid);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= kQuiet) {
      break;
    }
  }
  return last;
}

struct FileIdentity {
  std::uintmax_t size = 0;
  fs::file_time_type written;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& path) { return {fs::file_size(path), fs::last_write_time(path)}; }

// An add and everything it sets off write a few dozen kilobytes at 3,000 memories, not
// the store file: it is left as it was, the adds held in the memory folder's journals,
// which keep them through a quit and through a kill.
TEST_F(MemoryAddWritesHeadless, AddsLeaveTheStoreFileAloneAndTheFolderKeepsThemThroughAQuitAndAKill) {
  constexpr int kSeeded = 3000;
  seed_store(kSeeded);
  ASSERT_GT(fs::file_size(state_file()), 2'000'000u);
  std::vector<std::string> added;
  auto folder_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& memory : workspace::loaders::load_memories_from_fs(folder())) ids.push_back(memory.id);
    return ids;
  };
  {
    vantor::testing::HeadlessChild child(home_);
    // The first add of a program writes the memory folder's lists whole, the store first.
    added.push_back(invoke(child, "memory:add", {{"content", "first lantern"}}).value("id", ""));
    const std::uint64_t before = bytes_written_once_quiet(child.pid());
    const FileIdentity store_before = identity_of(state_file());
    constexpr int kAdds = 5;
    for (int i = 0; i < kAdds; ++i) {
      added.push_back(invoke(child, "memory:add", {{"content", "lantern " + std::to_string(i)}}).value("id", ""));
    }
    const std::uint64_t written = bytes_written_once_quiet(child.pid()) - before;
    EXPECT_LT(written, kAdds * 64u * 1024u) << "five adds wrote " << written << " bytes";
    EXPECT_TRUE(identity_of(state_file()) == store_before) << "an add rewrote the store file";
    EXPECT_EQ(child.finish(30s), 0);
  }
  for (const auto& id : added) EXPECT_TRUE(holds(folder_ids(), id)) << id;

  std::vector<std::string> after_kill;
  {
    vantor::testing::HeadlessChild child(home_);
    (void)invoke(child, "memory:maintenance-status", Json::object());
    (void)bytes_written_once_quiet(child.pid());
    for (int i = 0; i < 3; ++i) {
      after_kill.push_back(invoke(child, "memory:add", {{"content", "killed lantern " + std::to_string(i)}}).value("id", ""));
    }
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  const auto ids = listed_ids(child);
  const auto in_folder = folder_ids();
  for (const auto& id : after_kill) {
    EXPECT_TRUE(holds(ids, id)) << id;
    EXPECT_TRUE(holds(in_folder, id)) << id << " is listed but not in the memory folder";
  }
  EXPECT_EQ(ids.size(), kSeeded + added.size() + after_kill.size());
  EXPECT_EQ(child.finish(30s), 0);
}

// Enough adds that a list outgrows its journal and is written whole again (beside the
// adds), its journal begun anew: a kill right after that loses none of the adds the
// journal held.
TEST_F(MemoryAddWritesHeadless, AListWrittenWholeAgainLosesNoAddToAKill) {
  seed_store(0);
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    const fs::path journal = home_.root() / "ws" / "memory" / "catalog.journal.jsonl";
    // The first add writes the lists whole, the next ones go to the journals until one
    // is written whole again and its journal goes away.
    added.push_back(invoke(child, "memory:add", {{"content", "lantern 0"}}).value("id", ""));
    bool rewritten = false;
    std::size_t held = 0;
    for (int i = 1; i < 400 && !rewritten; ++i) {
      added.push_back(invoke(child, "memory:add", {{"content", "lantern " + std::to_string(i)}}).value("id", ""));
      const std::size_t now = journal_records(journal);
      rewritten = now < held;
      held = now;
    }
    ASSERT_TRUE(rewritten);
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  const auto ids = listed_ids(child);
  EXPECT_EQ(ids.size(), added.size());
  for (const auto& id : added) EXPECT_TRUE(holds(ids, id)) << id;
  EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), added.size());
  EXPECT_EQ(child.finish(30s), 0);
}

// A store file found damaged after a kill takes its memories from the workspace: the
// catalog, and the adds its journal holds beside it.
TEST_F(MemoryAddWritesHeadless, ADamagedStoreAfterAKillGetsTheJournalledAddsBack) {
  seed_store(0);
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    for (const char* content : {"lantern one", "lantern two", "lantern three"}) {
      added.push_back(invoke(child, "memory:add", {{"content", content}}).value("id", ""));
    }
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  ASSERT_TRUE(fs::exists(home_.root() / "ws" / "memory" / "catalog.journal.jsonl"));
  const std::string whole = text_of(state_file());
  std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << whole.substr(0, whole.find("\"memories\"") + 20);
  vantor::testing::HeadlessChild child(home_);
  const auto ids = listed_ids(child);
  EXPECT_EQ(ids.size(), added.size());
  for (const auto& id : added) EXPECT_TRUE(holds(ids, id)) << id;
  EXPECT_EQ(child.finish(30s), 0);
}

// A maintenance pass replaces the list files whole, which drops their journals: the
// adds that only the journals held must be in the store file by then, so a kill right
// after the pass loses none of them. The pass's model is a loopback stand-in.
TEST_F(MemoryAddWritesHeadless, AMaintenancePassAfterAddsLosesNoneToAKill) {
  vantor::testing::CloudServiceStub provider;
  provider.on("/v1/chat/completions",
              vantor::testing::CloudReply{
                  200, Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"},
                                                                          {"content", R"({"actions": [], "summary": "ok"})"}}}}})}}
                           .dump()});
  vantor::store::AppStore store{};
  store.settings = Json{{"workspace_dir", (home_.root() / "ws").string()},
                        {"api_endpoint", provider.base_url() + "/v1"},
                        {"model_name", "m1"}};
  store.active_space_id = "default";
  fs::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << vantor::store::write_store_document(store);
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    for (const char* content : {"lantern one", "lantern two", "lantern three"}) {
      added.push_back(invoke(child, "memory:add", {{"content", content}}).value("id", ""));
    }
    const Json pass = invoke(child, "memory:maintenance-run", Json::object());
    ASSERT_EQ(pass.value("lastSummary", Json()), "ok") << pass;
    EXPECT_EQ(journal_records(folder() / "catalog.journal.jsonl"), 0u);
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  const auto ids = listed_ids(child);
  for (const auto& id : added) EXPECT_TRUE(holds(ids, id)) << id;
  EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), added.size());
  EXPECT_EQ(child.finish(30s), 0);
}

// The two lists are written at once when both are replaced whole, and put in place
// catalog first: a catalog that cannot be replaced (a folder stands under its name)
// fails the change with history.json and MEMORY.md left as they were, no temporary
// file left behind, and the change taken back; once the catalog can be written again,
// the next change writes both lists from the store.
TEST_F(MemoryAddWritesHeadless, ACatalogThatCannotBeReplacedLeavesTheHistoryAsItWas) {
  seed_store(300);
  const fs::path folder = home_.root() / "ws" / "memory";
  vantor::testing::HeadlessChild child(home_);
  const std::string first = invoke(child, "memory:add", {{"content", "first lantern"}}).value("id", "");
  const std::string history = text_of(folder / "history.json");
  const std::string digest = text_of(folder / "MEMORY.md");
  fs::rename(folder / "catalog.json", folder / "catalog.kept");
  fs::create_directories(folder / "catalog.json" / "inside");
  for (const Json& payload : {Json{{"id", first}, {"reason", "old"}}, Json{{"id", "memory-1700000000003"}}}) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", "memory:archive"}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("error")) << answer;
    EXPECT_EQ(text_of(folder / "history.json"), history);
    EXPECT_EQ(text_of(folder / "MEMORY.md"), digest);
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(holds(listed_ids(child), first));
  fs::remove_all(folder / "catalog.json");
  fs::rename(folder / "catalog.kept", folder / "catalog.json");
  invoke(child, "memory:archive", {{"id", first}});
  EXPECT_FALSE(holds(listed_ids(child), first));
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder).size(), 300u + 2u);
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder).size(), 301u);
  EXPECT_EQ(child.finish(30s), 0);
}

// An edit, an archive and a delete are answered once their lines are in the memory
// folder's journals, without the store file, which holds no memory: while every write
// of the store file fails, each is still answered, and so is an add, and a kill right
// after the answers loses none of them. The store file, still as it was, holds none.
TEST_F(MemoryAddWritesHeadless, AChangeAnsweredWhileTheStoreFileCannotBeWrittenSurvivesAKill) {
  seed_store(300);
  const std::string edited = "memory-1700000000001";
  const std::string archived = "memory-1700000000002";
  const std::string deleted = "memory-1700000000003";
  vantor::testing::IoFaults faults(home_.root() / "control");
  std::string held_add;
  {
    vantor::testing::HeadlessChild child(home_);
    (void)invoke(child, "memory:add", {{"content", "first lantern"}});
    (void)invoke(child, "db:save-settings", {{"theme", "dark"}});
    faults.fail(vantor::testing::IoFaults::Operation::write, ENOSPC, "vantor-state.json");
    EXPECT_EQ(invoke(child, "memory:update", {{"id", edited}, {"content", "edited quokka"}}).value("content", ""),
              "edited quokka");
    EXPECT_EQ(invoke(child, "memory:archive", {{"id", archived}}).value("success", false), true);
    EXPECT_EQ(invoke(child, "memory:delete", {{"id", deleted}}).value("success", false), true);
    held_add = invoke(child, "memory:add", {{"content", "held wombat"}}).value("id", "");
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  faults.clear();
  {
    vantor::testing::HeadlessChild child(home_);
    const auto ids = listed_ids(child);
    EXPECT_FALSE(holds(ids, archived));
    EXPECT_FALSE(holds(ids, deleted));
    EXPECT_TRUE(holds(ids, held_add));
    EXPECT_EQ(ids.size(), 300u);  // 300 seeded and two added, two shelved
    std::vector<std::string> shelved;
    for (const Json& memory : invoke(child, "memory:archived", Json::object())) shelved.push_back(memory.value("id", ""));
    std::ranges::sort(shelved);
    EXPECT_EQ(shelved, (std::vector<std::string>{archived, deleted}));
    EXPECT_EQ(invoke(child, "memory:search", {{"query", "quokka"}, {"limit", 5}}).size(), 1u);
    std::vector<std::string> changed;
    for (const Json& entry : invoke(child, "memory:history", Json::object())) {
      if (entry.value("action", "") != "create") changed.push_back(entry.value("memoryId", ""));
    }
    std::ranges::sort(changed);
    EXPECT_EQ(changed, (std::vector<std::string>{edited, archived, deleted}));
    EXPECT_EQ(child.finish(30s), 0);
  }
  auto saved = vantor::store::read_store_document(text_of(state_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->memories.empty());
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder()).size(), 300u + 2u + 3u);
}

}  // namespace
}  // namespace vantor::memory::add_writes
