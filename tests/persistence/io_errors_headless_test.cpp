// A disk that fails a write, a sync or a rename (injected into the program by a preloaded
// shim, as SQLite's own fault tests fail its system calls): every change met by the
// failure is refused in the system's own words and leaves nothing behind, before and
// after a restart, or is answered as done and is there after the restart; an I/O error
// is never taken for a damaged file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli_runtime/bwrap_test_support.h"
#include "persistence/full_disk_support.h"
#include "support/headless_child.h"
#include "support/io_faults.h"
#include "support/temp_home.h"

namespace vantor::persistence::io_errors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Operation = testing::IoFaults::Operation;

using durable_saves::invoke;
using durable_saves::seed_workspace;

std::vector<std::string> memory_contents(testing::HeadlessChild& child, int& id) {
  std::vector<std::string> contents;
  for (const Json& memory : invoke(child, id, "memory:list", nullptr).value("ok", Json::array())) {
    contents.push_back(memory.value("content", ""));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Files set aside as damaged anywhere under `folder`.
std::vector<std::string> set_aside_under(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().find(".corrupt-") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

struct Fault {
  const char* what;
  Operation operation;
  int error;
  const char* path_text;  // the file the fault hits, by a part of its path
};

std::string name_of(const Fault& fault) {
  return std::string(fault.what) + " (" + std::strerror(fault.error) + ")";
}

// An add that meets the fault after its first journal line is on disk, or on the digest
// written last, is refused; taken back, it must be gone from the files too, or the next
// start reads it back from the journal it left.
TEST(IoErrorsHeadless, AMemoryAddRefusedByAFailingDiskIsNowhereAfterARestart) {
  const std::vector<Fault> faults = {
      {"the catalog's journal line cannot be written", Operation::write, ENOSPC, "memory/catalog."},
      {"the history's journal line cannot be written", Operation::write, ENOSPC, "memory/history."},
      {"the history's journal cannot be synced", Operation::sync, EIO, "memory/history."},
      {"the digest cannot be written", Operation::write, ENOSPC, "memory/MEMORY.md"},
      {"the digest cannot be put in place", Operation::rename, EROFS, "memory/MEMORY.md"},
      // As on a full disk: a line still fits in a journal's last block, a new file gets none.
      {"no new file can be written", Operation::write, ENOSPC, ".tmp."},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(name_of(fault));
    testing::TempHome home;
    seed_workspace(home);
    testing::IoFaults faults_of_disk(home.root() / "control");
    int id = 0;
    {
      testing::HeadlessChild child(home);
      // The first adds write both lists whole; the ones after append to their journals.
      for (const char* content : {"kept first", "kept second"}) {
        const Json added = invoke(child, id, "memory:add", {{"content", content}});
        ASSERT_TRUE(added.contains("ok")) << added;
      }
      const std::uint32_t rule = faults_of_disk.fail(fault.operation, fault.error, fault.path_text);
      const Json refused = invoke(child, id, "memory:add", {{"content", "refused"}});
      faults_of_disk.clear();
      ASSERT_GT(faults_of_disk.injected(rule), 0u) << "the fault was never met";
      ASSERT_TRUE(refused.contains("error")) << refused;
      EXPECT_NE(refused.value("error", "").find(std::strerror(fault.error)), std::string::npos) << refused;
      EXPECT_EQ(memory_contents(child, id), (std::vector<std::string>{"kept first", "kept second"}));
      EXPECT_EQ(child.finish(30s), 0);
    }
    {
      testing::HeadlessChild restarted(home);
      EXPECT_EQ(memory_contents(restarted, id), (std::vector<std::string>{"kept first", "kept second"}));
      // The disk is back: the next add is kept with the others.
      ASSERT_TRUE(invoke(restarted, id, "memory:add", {{"content", "kept after"}}).contains("ok"));
      EXPECT_EQ(restarted.finish(30s), 0);
    }
    testing::HeadlessChild again(home);
    EXPECT_EQ(memory_contents(again, id), (std::vector<std::string>{"kept after", "kept first", "kept second"}));
    EXPECT_EQ(again.finish(30s), 0);
  }
}

// The store's file and its journal: a settings save (the file written whole) and a team
// change (a line appended to the journal) met by a failing write, sync or rename.
TEST(IoErrorsHeadless, AStoreChangeRefusedByAFailingDiskIsNowhereAfterARestart) {
  const std::vector<Fault> faults = {
      {"the store file cannot be written", Operation::write, ENOSPC, "vantor-state."},
      {"the store file cannot be synced", Operation::sync, EIO, "vantor-state."},
      {"the store file cannot be put in place", Operation::rename, EROFS, "vantor-state."},
      {"the store journal cannot be written", Operation::write, EIO, "vantor-state.journal"},
      {"the store journal cannot be synced", Operation::sync, EIO, "vantor-state.journal"},
  };
  struct Change {
    const char* channel;
    std::function<Json(const std::string& team)> payload;
  };
  const std::vector<Change> changes = {
      {"db:save-settings", [](const std::string&) { return Json{{"save_probe", "refused"}}; }},
      {"team-runtime:add-member",
       [](const std::string& team) { return Json{{"sessionId", team}, {"displayName", "refused member"}}; }},
  };
  for (const Fault& fault : faults) {
    for (const Change& change : changes) {
      SCOPED_TRACE(name_of(fault) + ", " + change.channel);
      testing::TempHome home;
      seed_workspace(home);
      testing::IoFaults faults_of_disk(home.root() / "control");
      int id = 0;
      std::string team;
      auto shown = [&](testing::HeadlessChild& child) {
        Json members = Json::array();
        for (const Json& member : invoke(child, id, "team-runtime:list-members", {{"sessionId", team}})
                                      .value("ok", Json::array())) {
          members.push_back(member.value("displayName", ""));
        }
        return Json{{"probe", invoke(child, id, "db:get-settings", nullptr)["ok"].value("save_probe", "")},
                    {"members", members}};
      };
      Json kept;
      {
        testing::HeadlessChild child(home);
        ASSERT_TRUE(invoke(child, id, "db:save-settings", {{"save_probe", "kept"}}).contains("ok"));
        team = invoke(child, id, "collab:sessions:create", {{"runtimeMode", "team"}, {"title", "kept team"}})["ok"]
                   .value("id", "");
        ASSERT_FALSE(team.empty());
        ASSERT_TRUE(invoke(child, id, "team-runtime:add-member", {{"sessionId", team}, {"displayName", "kept member"}})
                        .contains("ok"));
        kept = shown(child);
        const std::uint32_t rule = faults_of_disk.fail(fault.operation, fault.error, fault.path_text);
        const Json answer = invoke(child, id, change.channel, change.payload(team));
        faults_of_disk.clear();
        if (faults_of_disk.injected(rule) == 0) {
          // A settings save writes the file whole, no journal line; a team change appends a
          // line and renames nothing. Every other pair meets its fault.
          const bool journal_fault = std::string(fault.path_text).ends_with("journal");
          const bool journalled = change.channel != std::string("db:save-settings");
          EXPECT_TRUE(journalled ? fault.operation == Operation::rename : journal_fault) << "the fault was never met";
          EXPECT_TRUE(answer.contains("ok")) << answer;
          EXPECT_EQ(child.finish(30s), 0);
          continue;
        }
        if (answer.contains("ok")) {
          kept = shown(child);  // answered as done: it is there after the restart
        } else {
          EXPECT_NE(answer.value("error", "").find(std::strerror(fault.error)), std::string::npos) << answer;
          EXPECT_EQ(shown(child), kept);
        }
        EXPECT_EQ(child.finish(30s), 0);
      }
      testing::HeadlessChild restarted(home);
      EXPECT_EQ(shown(restarted), kept) << "after the restart";
      EXPECT_EQ(restarted.finish(30s), 0);
    }
  }
}

// A command line change the user answers while the store cannot be saved (an escalation
// approved or denied, a finished run checked): refused with the disk's error and as it
// was after a restart, never answered as done and then lost.
TEST(IoErrorsHeadless, ACommandLineAnswerWhileTheStoreCannotBeSavedIsRefusedAndKeepsTheOldState) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  for (const char* channel : {"cli-runtime:approve-escalation", "cli-runtime:deny-escalation", "cli-runtime:verify"}) {
    SCOPED_TRACE(channel);
    const bool verify = std::string(channel) == "cli-runtime:verify";
    testing::TempHome home;
    const fs::path workspace = seed_workspace(home);
    std::ofstream(workspace / "notes.txt") << "kept notes\n";
    testing::IoFaults faults_of_disk(home.root() / "control");
    int id = 0;
    std::string execution;
    auto state_of = [&](testing::HeadlessChild& child) {
      const Json value = invoke(child, id, "cli-runtime:get-execution", {{"executionId", execution}}).value("ok", Json());
      if (!value.is_object()) return Json();
      const Json escalation = value.value("escalation", Json::object());
      return Json{{"escalation", escalation.is_object() ? escalation.value("status", Json()) : Json()},
                  {"verification", value.value("execution", Json::object()).value("verificationStatus", Json())}};
    };
    Json kept;
    {
      testing::HeadlessChild child(home);
      // A copy out of the workspace waits for the user's word; a plain run finishes.
      const Json argv = verify ? Json{"sh", "-c", "echo kept run"}
                               : Json{"cp", (workspace / "notes.txt").string(), (home.root() / "copy").string()};
      const Json started = invoke(child, id, "cli-runtime:execute", {{"argv", argv}, {"cwd", workspace.string()}});
      const Json ok = started.value("ok", Json::object());
      execution = ok.value("id", ok.value("execution", Json::object()).value("id", ""));
      ASSERT_FALSE(execution.empty()) << started;
      const std::string escalation = ok.value("metadata", Json::object()).value("escalationId", "");
      ASSERT_EQ(escalation.empty(), verify) << started;
      for (auto deadline = std::chrono::steady_clock::now() + 60s; verify && std::chrono::steady_clock::now() < deadline;) {
        const Json polled = invoke(child, id, "cli-runtime:get-execution", {{"executionId", execution}}).value("ok", Json());
        if (polled.is_object() && polled.value("execution", Json::object()).value("finishedAt", Json()).is_number()) break;
        std::this_thread::sleep_for(100ms);
      }
      kept = state_of(child);
      // What the run and its request are now is on disk before the disk fails (a settings
      // save writes the store at once).
      ASSERT_TRUE(invoke(child, id, "db:save-settings", {{"save_probe", "kept"}}).contains("ok"));
      const std::uint32_t rule = faults_of_disk.fail(Operation::write, ENOSPC, "vantor-state.");
      Json payload = verify ? Json{{"executionId", execution}, {"rules", Json::array()}}
                            : Json{{"escalationId", escalation}};
      if (std::string(channel) == "cli-runtime:approve-escalation") payload["scope"] = "once";
      const Json answer = invoke(child, id, channel, payload);
      EXPECT_GT(faults_of_disk.injected(rule), 0u) << "the answer was not saved before it was given";
      EXPECT_NE(answer.value("error", "").find(std::strerror(ENOSPC)), std::string::npos) << answer.dump().substr(0, 300);
      EXPECT_EQ(state_of(child), kept);
      // Quit while the disk still fails, so nothing is saved on the way out either.
      (void)child.finish(30s);
      faults_of_disk.clear();
    }
    testing::HeadlessChild restarted(home);
    EXPECT_EQ(state_of(restarted), kept) << "after the restart";
    EXPECT_EQ(restarted.finish(30s), 0);
  }
}

// The memory index met by a failing disk when the program first opens it: it is the
// same file as before, so it is kept, never set aside and rebuilt as damaged, and what
// fails says the disk's own error. Once the disk is back a search finds the memories.
TEST(IoErrorsHeadless, AMemoryIndexOnAFailingDiskIsToldAsTheDiskNotAsDamage) {
  const std::vector<Fault> faults = {
      {"the index cannot be written", Operation::write, ENOSPC, "memory/index.sqlite"},
      {"the index cannot be written", Operation::write, EIO, "memory/index.sqlite"},
      {"the index cannot be written", Operation::write, EROFS, "memory/index.sqlite"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(name_of(fault));
    testing::TempHome home;
    const fs::path workspace = seed_workspace(home);
    int id = 0;
    {
      testing::HeadlessChild child(home);
      for (const char* content : {"lantern by the river", "teapot on the shelf"}) {
        ASSERT_TRUE(invoke(child, id, "memory:add", {{"content", content}}).contains("ok"));
      }
      ASSERT_EQ(invoke(child, id, "memory:search", {{"query", "lantern"}}).value("ok", Json::array()).size(), 1u);
      EXPECT_EQ(child.finish(30s), 0);
    }
    ASSERT_TRUE(fs::exists(workspace / "memory" / "index.sqlite"));
    {
      testing::IoFaults faults_of_disk(home.root() / "control");
      const std::uint32_t rule = faults_of_disk.fail(fault.operation, fault.error, fault.path_text);
      testing::HeadlessChild child(home);
      const Json searched = invoke(child, id, "memory:search", {{"query", "teapot"}});
      const Json rebuilt = invoke(child, id, "memory:rebuild-index", nullptr);
      const Json added = invoke(child, id, "memory:add", {{"content", "kettle on the stove"}});
      EXPECT_GT(faults_of_disk.injected(rule), 0u) << "the fault was never met";
      for (const Json& answer : {searched, rebuilt, added}) {
        if (!answer.contains("error")) continue;
        const std::string error = answer.value("error", "");
        EXPECT_TRUE(error.find(std::strerror(fault.error)) != std::string::npos ||
                    (fault.error == ENOSPC && error.find("database or disk is full") != std::string::npos))
            << answer << "\n" << child.stderr_tail();
      }
      EXPECT_NE(rebuilt.value("error", ""), "") << "the index was said rebuilt on a disk that fails its writes";
      EXPECT_EQ(set_aside_under(workspace), std::vector<std::string>{}) << "an index that could not be written was "
                                                                           "set aside as damaged";
      faults_of_disk.clear();
      const Json again = invoke(child, id, "memory:search", {{"query", "teapot"}});
      EXPECT_EQ(again.value("ok", Json::array()).size(), 1u) << again;
      EXPECT_EQ(child.finish(30s), 0);
    }
    testing::HeadlessChild restarted(home);
    EXPECT_EQ(invoke(restarted, id, "memory:search", {{"query", "lantern"}}).value("ok", Json::array()).size(), 1u);
    EXPECT_EQ(set_aside_under(workspace), std::vector<std::string>{});
    EXPECT_EQ(restarted.finish(30s), 0);
  }
}

// What a test of a note added on a failing catalog looks at besides its answer.
enum class NoteListing {
  unchecked,
  // listed once the disk works again, without a restart, and after one
  once_the_disk_works,
  // the program quits while the catalog still fails: listed after the restart
  after_quitting_on_the_failing_disk,
};

// The knowledge catalog met by a failing disk, from the program's first opening of it
// on: a note added then is refused in the disk's words, and the catalog is never set
// aside as damaged for it; a note answered as added is listed as `listing` says.
void add_a_note_on_a_failing_catalog(NoteListing listing) {
  const bool listed = listing != NoteListing::unchecked;
  const std::vector<Fault> faults = {
      {"the catalog cannot be written", Operation::write, ENOSPC, "knowledge_catalog.sqlite"},
      {"the catalog cannot be written", Operation::write, EIO, "knowledge_catalog.sqlite"},
      {"the catalog cannot be written", Operation::write, EROFS, "knowledge_catalog.sqlite"},
  };
  auto note = [](const std::string& title) {
    return Json{{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                {"content", {{"title", title}, {"text", title + " text"}}}};
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(name_of(fault));
    testing::TempHome home;
    const fs::path workspace = seed_workspace(home);
    int id = 0;
    // The titles listed once the index is idle; with `awaited`, once they are those (a
    // refresh the catalog refused is tried again in the background, a little later each
    // time), or what they still are after a generous while.
    auto titles = [&](testing::HeadlessChild& child, const std::vector<std::string>* awaited = nullptr) {
      std::vector<std::string> found;
      for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
        const Json status = invoke(child, id, "knowledge:get-index-status", nullptr).value("ok", Json::object());
        const bool idle =
            status.is_object() && !status.value("isBuilding", true) && status.value("pendingCount", 1) == 0;
        found.clear();
        for (const Json& item : invoke(child, id, "knowledge:list", nullptr).value("ok", Json::array())) {
          found.push_back(item.value("title", ""));
        }
        std::sort(found.begin(), found.end());
        if (idle && (awaited == nullptr || found == *awaited)) break;
        std::this_thread::sleep_for(200ms);
      }
      return found;
    };
    std::vector<std::string> kept;
    {
      testing::HeadlessChild child(home);
      ASSERT_TRUE(invoke(child, id, "knowledge:ingest-entry", note("kept note")).contains("ok"));
      // A document indexed too: the next start then builds nothing anew, and only finds
      // what changed while the catalog did not take it.
      const fs::path docs = home.root() / "docs";
      fs::create_directories(docs);
      std::ofstream(docs / "kept.md") << "# Kept\n\nkept words\n";
      ASSERT_TRUE(invoke(child, id, "knowledge:ingest-document-source",
                         {{"kind", "tracked-folder"}, {"rootPath", docs.string()}})
                      .contains("ok"));
      kept = titles(child);
      ASSERT_EQ(kept, std::vector<std::string>{"kept note"});
      EXPECT_EQ(child.finish(60s), 0);
    }
    ASSERT_TRUE(fs::exists(workspace / "knowledge" / "knowledge_catalog.sqlite") ||
                !fs::is_empty(workspace / "knowledge"));
    {
      testing::IoFaults faults_of_disk(home.root() / "control");
      const std::uint32_t rule = faults_of_disk.fail(fault.operation, fault.error, fault.path_text);
      testing::HeadlessChild child(home);
      const Json answer = invoke(child, id, "knowledge:ingest-entry", note("note on a failing disk"));
      if (answer.contains("error")) {
        EXPECT_NE(answer.value("error", "").find(std::strerror(fault.error)), std::string::npos) << answer;
      } else {
        kept.push_back("note on a failing disk");
        std::sort(kept.begin(), kept.end());
      }
      EXPECT_EQ(set_aside_under(workspace), std::vector<std::string>{}) << "a catalog that could not be written was "
                                                                           "set aside as damaged";
      EXPECT_GT(faults_of_disk.injected(rule), 0u) << "the fault was never met";
      if (listing != NoteListing::after_quitting_on_the_failing_disk) faults_of_disk.clear();
      if (listing == NoteListing::once_the_disk_works) {
        EXPECT_EQ(titles(child, &kept), kept) << answer;
      }
      EXPECT_EQ(child.finish(60s), 0);
    }
    testing::HeadlessChild restarted(home);
    const std::vector<std::string> after_restart = titles(restarted, listed ? &kept : nullptr);
    if (listed) {
      EXPECT_EQ(after_restart, kept) << "after the restart";
    }
    EXPECT_EQ(set_aside_under(workspace), std::vector<std::string>{});
    EXPECT_EQ(restarted.finish(60s), 0);
  }
}

TEST(IoErrorsHeadless, AKnowledgeCatalogOnAFailingDiskIsNotSetAsideAsDamaged) {
  add_a_note_on_a_failing_catalog(NoteListing::unchecked);
}

TEST(IoErrorsHeadless, ANoteAnsweredAsAddedOnAFailingCatalogIsListedOnceTheDiskWorks) {
  add_a_note_on_a_failing_catalog(NoteListing::once_the_disk_works);
}

TEST(IoErrorsHeadless, ANoteAnsweredAsAddedOnAFailingCatalogIsListedAfterTheProgramQuitOnIt) {
  add_a_note_on_a_failing_catalog(NoteListing::after_quitting_on_the_failing_disk);
}

// The full-text engine closes its version file a second time when writing it failed. On
// the descriptor table every thread shares, that second close can take a file another
// thread has just opened, and that thread's next write fails as "Bad file descriptor"
// (a session save on a full disk did). A change to the built index and a rebuild each
// meet the failure; neither may close a descriptor the shared table no longer holds.
TEST(IoErrorsHeadless, AFullTextIndexThatCannotBeWrittenClosesNoFileOfAnotherThread) {
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  testing::IoFaults faults(home.root() / "control");
  int id = 0;
  testing::HeadlessChild child(home);
  auto settled = [&] {
    Json status;
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      status = invoke(child, id, "knowledge:get-index-status", nullptr).value("ok", Json::object());
      if (status.is_object() && !status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) break;
      std::this_thread::sleep_for(200ms);
    }
    return status;
  };

  const fs::path docs = home.root() / "docs";
  fs::create_directories(docs);
  std::ofstream(docs / "first.md") << "# First\n\nkept words\n";
  ASSERT_TRUE(invoke(child, id, "knowledge:ingest-document-source", {{"kind", "tracked-folder"}, {"rootPath", docs.string()}})
                  .contains("ok"));
  (void)settled();
  // The watcher takes up a new folder at its next look, which a quick build can finish
  // before: a change made until then is not one it sees.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
    Json pool = invoke(child, id, "background-workers:get-pool-state", Json::object());
    if (pool["ok"]["dedicatedWorkers"]["knowledgeWatcher"]["state"].value("watchedRootCount", 0) >= 2) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the tracked folder is not watched";
  }
  const std::uint32_t rule = faults.fail(Operation::write, ENOSPC, "/v.tmp");
  const std::uint64_t before = faults.stale_closes();
  // A changed file of a tracked folder goes into the built index as a change to it.
  std::ofstream(docs / "first.md") << "# First\n\nchanged words\n";
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       faults.injected(rule) == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  (void)settled();
  const std::uint64_t after_change = faults.injected(rule);
  EXPECT_GT(after_change, 0u) << "the change to the index never wrote its version file";
  (void)invoke(child, id, "knowledge:rebuild-catalog", {{"mode", "full"}, {"includeVisualIndex", true}});
  (void)settled();
  EXPECT_GT(faults.injected(rule), after_change) << "the rebuild never wrote its version file";
  EXPECT_EQ(faults.stale_closes(), before) << "a failed index write closed a descriptor another thread may hold";
  faults.clear();
  EXPECT_EQ(set_aside_under(workspace), std::vector<std::string>{});
  EXPECT_EQ(child.finish(60s), 0);
}

}  // namespace
}  // namespace vantor::persistence::io_errors
