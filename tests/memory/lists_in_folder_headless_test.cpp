// The memories and their history live in the workspace's memory folder alone. A store
// file that still carries them (written before, or by an older version) has them taken
// up into the folder at the start, the folder written and synced before the store file
// drops them; a start stopped at any step of that loses none and doubles none.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "memory/first_page.h"
#include "memory/records.h"
#include "record_io/codec.h"
#include "seeded_memory_store.h"
#include "store/app_store.h"
#include "support/headless_child.h"
#include "support/io_faults.h"
#include "support/temp_home.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory::lists_in_folder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSeeded = 300;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MemoryListsInFolderHeadless : public ::testing::Test {
 protected:
  MemoryListsInFolderHeadless() {
    write_seeded_memory_store(state_file(), home_.root() / "ws", kSeeded, "about tea");
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }
  fs::path folder() const { return home_.root() / "ws" / "memory"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  vantor::store::AppStore saved_store() const {
    auto saved = vantor::store::read_store_document(text_of(state_file()));
    EXPECT_TRUE(saved.has_value());
    return saved ? std::move(*saved) : vantor::store::AppStore{};
  }

  // Every id listed once: the memories, the archived ones and the history.
  void expect_each_once(vantor::testing::HeadlessChild& child, std::size_t memories, std::size_t history) {
    std::multiset<std::string> ids;
    for (const char* channel : {"memory:list", "memory:archived"}) {
      for (const Json& memory : invoke(child, channel, Json::object())) ids.insert(memory.value("id", ""));
    }
    EXPECT_EQ(ids.size(), memories);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a memory is listed twice";
    std::set<std::string> entries;
    const Json listed = invoke(child, "memory:history", Json::object());
    for (const Json& entry : listed) entries.insert(entry.value("id", ""));
    EXPECT_EQ(listed.size(), history);
    EXPECT_EQ(entries.size(), listed.size()) << "a history entry is listed twice";
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

// Each write of the first start fails in turn, and the start is killed right after its
// first answers: whatever step it got to, the memories are listed then, and the next
// start (nothing failing) lists each of them once, takes them up and leaves the store
// file without them. An add answered after the folder was written survives as well.
TEST_F(MemoryListsInFolderHeadless, AStartStoppedAtAnyStepOfTakingUpTheStoreFilesMemoriesLosesNoneAndDoublesNone) {
  struct Case {
    const char* label;
    const char* failing;  // a path holding this text fails its writes
    bool folder_written;  // whether the folder holds the lists before the kill
  };
  const std::vector<Case> cases = {
      {"the catalog cannot be written", "catalog.json", false},
      {"the history cannot be written", "history.json", false},
      {"the store file cannot be written once the folder is", "vantor-state.json", true},
      {"nothing fails, killed after the first answers", "no-such-file", true},
  };
  const std::string seeded = text_of(state_file());
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    fs::remove_all(folder());
    for (const auto& entry : fs::directory_iterator(state_file().parent_path())) {
      if (entry.path() != state_file()) fs::remove_all(entry.path());
    }
    std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << seeded;
    std::string added;
    {
      vantor::testing::IoFaults faults(home_.root() / "control");
      faults.fail(vantor::testing::IoFaults::Operation::write, ENOSPC, item.failing);
      vantor::testing::HeadlessChild child(home_);
      EXPECT_EQ(invoke(child, "memory:list", Json::object()).size(), static_cast<std::size_t>(kSeeded));
      if (item.folder_written) {
        added = invoke(child, "memory:add", {{"content", "added after the folder"}}).value("id", "");
        EXPECT_FALSE(added.empty());
      }
      ::kill(child.pid(), SIGKILL);
      (void)child.finish(30s);
    }
    // Until the folder holds them, the store file still does.
    const vantor::store::AppStore after_kill = saved_store();
    if (!item.folder_written) {
      EXPECT_EQ(after_kill.memories.size(), static_cast<std::size_t>(kSeeded));
    }
    const std::size_t expected = kSeeded + (added.empty() ? 0 : 1);
    {
      vantor::testing::HeadlessChild child(home_);
      expect_each_once(child, expected, expected);
      EXPECT_EQ(child.finish(30s), 0);
    }
    EXPECT_TRUE(saved_store().memories.empty());
    EXPECT_TRUE(saved_store().memory_history.empty());
    EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder()).size(), expected);
    EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder()).size(), expected);
  }
}

// What a program that reads only the store file (an older version) finds: the store
// file's memories and history as empty lists, and beside each of the folder's list files
// a journal. Its first look at the folder then takes every record the folder holds and
// its store lacks into its store, read with these same loaders, which give every memory
// in its latest state, the archived ones and the whole history included. Its own saves
// put the lists back into the store file; the next start of this version takes that
// file up again, each record once, a record only that file holds included.
TEST_F(MemoryListsInFolderHeadless, AnOlderVersionBesideFindsTheWholeFolderAndIsTakenUpAgain) {
  std::string added;
  {
    vantor::testing::HeadlessChild child(home_);
    added = invoke(child, "memory:add", {{"content", "a new lantern"}}).value("id", "");
    invoke(child, "memory:update", {{"id", "memory-1700000000001"}, {"content", "an edited lantern"}});
    invoke(child, "memory:archive", {{"id", "memory-1700000000002"}});
    EXPECT_EQ(child.finish(30s), 0);
  }
  const vantor::store::AppStore saved = saved_store();
  EXPECT_TRUE(saved.memories.empty());
  EXPECT_TRUE(saved.memory_history.empty());
  for (const char* journal : {"catalog.journal.jsonl", "history.journal.jsonl"}) {
    EXPECT_TRUE(fs::exists(folder() / journal)) << journal;
  }
  auto memories = workspace::loaders::load_memories_from_fs(folder());
  auto history = workspace::loaders::load_memory_history_from_fs(folder());
  ASSERT_EQ(memories.size(), static_cast<std::size_t>(kSeeded + 1));
  EXPECT_EQ(history.size(), static_cast<std::size_t>(kSeeded + 3));
  EXPECT_EQ(memories[1].content, "an edited lantern");
  EXPECT_TRUE(memories[2].status && *memories[2].status == "archived");
  EXPECT_EQ(memories.back().id, added);

  // The store file as the older version saves it after that look, with a memory it
  // added while its write of the folder was cut short.
  vantor::store::AppStore older = saved;
  older.memories = memories;
  older.memory_history = history;
  vantor::store::UserMemoryRecord own;
  own.id = "memory-older-version";
  own.content = "kept by the older version";
  own.type = "fact";
  own.status = "active";
  own.created_at = 1'700'000'100'000;
  older.memories.push_back(own);
  std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << vantor::store::write_store_document(older);
  {
    vantor::testing::HeadlessChild child(home_);
    expect_each_once(child, kSeeded + 2, kSeeded + 3);
    const Json found = invoke(child, "memory:search", {{"query", "older version"}, {"limit", 5}});
    EXPECT_EQ(found.size(), 1u) << found;
    EXPECT_EQ(child.finish(30s), 0);
  }
  EXPECT_TRUE(saved_store().memories.empty());
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder()).size(), static_cast<std::size_t>(kSeeded + 2));
}

// A start answers before the memory folder's lists are read: whatever reaches the
// memories first (a page of the list, the history, a search, an add that counts the
// pending changes and writes the files) waits for the whole lists and never sees a part
// of them, nor writes the folder from one.
TEST_F(MemoryListsInFolderHeadless, TheFirstCallsOfAStartWaitForTheWholeLists) {
  constexpr int kMany = 20000;
  write_seeded_memory_store(state_file(), home_.root() / "ws", kMany, "about tea");
  {
    // Taken up into the folder by this start; the next reads them from there.
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(invoke(child, "memory:list", {{"limit", 1}}).value("total", 0), kMany);
    EXPECT_EQ(child.finish(60s), 0);
  }
  struct Case {
    const char* label;
    std::function<void(vantor::testing::HeadlessChild&)> first;
  };
  const std::vector<Case> cases = {
      {"a page of the list",
       [&](auto& child) { EXPECT_EQ(invoke(child, "memory:list", {{"limit", 50}}).value("total", 0), kMany); }},
      {"the history", [&](auto& child) { EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), kMany); }},
      {"a search",
       [&](auto& child) {
         EXPECT_EQ(invoke(child, "memory:search", {{"query", "19999"}, {"limit", 5}}).size(), 1u);
       }},
      {"an add", [&](auto& child) { invoke(child, "memory:add", {{"content", "added first thing"}}); }},
  };
  std::size_t added = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    vantor::testing::HeadlessChild child(home_);
    item.first(child);
    if (std::string_view(item.label) == "an add") ++added;
    EXPECT_EQ(invoke(child, "memory:list", {{"limit", 1}}).value("total", 0), kMany + static_cast<int>(added));
    EXPECT_EQ(child.finish(60s), 0);
    EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder()).size(), kMany + added);
  }
}

// The first page a start answers while it still reads the lists (from the small page file
// a start before it wrote) is the page the whole lists give, whatever changed the folder
// in between: the program's own changes since that page was written, which are folded
// into it, a start killed after one, a last line cut short, or a journal or list file
// changed from outside, for which the page waits for the whole lists.
TEST_F(MemoryListsInFolderHeadless, TheFirstPageOfAStartIsThePageOfTheWholeLists) {
  constexpr int kMany = 20000;
  write_seeded_memory_store(state_file(), home_.root() / "ws", kMany, "about tea");
  for (int start = 0; start < 2; ++start) {
    // The first takes the memories up into the folder; the second reads them from there.
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(invoke(child, "memory:list", {{"limit", 1}}).value("total", 0), kMany);
    EXPECT_EQ(child.finish(60s), 0);
  }
  const fs::path page_file = folder() / "catalog.page.json";
  const fs::path journal = folder() / "catalog.journal.jsonl";
  ASSERT_TRUE(fs::exists(page_file));
  auto newest_id = [&](vantor::testing::HeadlessChild& child) {
    return invoke(child, "memory:list", {{"limit", 1}})["items"][0].value("id", "");
  };
  auto in_a_run = [&](const std::function<void(vantor::testing::HeadlessChild&)>& change) {
    vantor::testing::HeadlessChild child(home_);
    change(child);
    EXPECT_EQ(child.finish(60s), 0);
  };
  auto add = [&](vantor::testing::HeadlessChild& child, const std::string& content) {
    return invoke(child, "memory:add", {{"content", content}}).value("id", "");
  };
  auto append_to_journal = [&](const std::string& text) {
    std::ofstream(journal, std::ios::binary | std::ios::app) << text;
  };
  struct Case {
    const char* label;
    bool folded;  // whether the page file gives the page by itself
    std::function<void()> before;
    const char* shown = "";  // a text the first page then shows
    bool after_fold = false;  // a background fold ran to its end in the last run
  };
  const std::vector<Case> cases = {
      {"nothing changed", true, [] {}},
      {"an add", true, [&] { in_a_run([&](auto& child) { add(child, "added since the page"); }); },
       "added since the page"},
      {"the newest archived", true,
       [&] { in_a_run([&](auto& child) { invoke(child, "memory:archive", {{"id", newest_id(child)}}); }); }},
      {"the newest deleted", true,
       [&] { in_a_run([&](auto& child) { invoke(child, "memory:delete", {{"id", newest_id(child)}}); }); }},
      {"the newest edited", true,
       [&] {
         in_a_run([&](auto& child) {
           invoke(child, "memory:update", {{"id", newest_id(child)}, {"content", "the newest, edited"}});
         });
       },
       "the newest, edited"},
      {"adds, one of them archived and another edited, and the newest deleted", true,
       [&] {
         in_a_run([&](auto& child) {
           const std::string first = add(child, "first of three");
           const std::string second = add(child, "second of three");
           add(child, "third of three");
           invoke(child, "memory:archive", {{"id", second}});
           invoke(child, "memory:update", {{"id", first}, {"content", "first of three, edited"}});
           invoke(child, "memory:delete", {{"id", newest_id(child)}});
         });
       },
       "first of three, edited"},
      {"killed right after an add", true,
       [&] {
         vantor::testing::HeadlessChild child(home_);
         add(child, "added before the kill");
         ::kill(child.pid(), SIGKILL);
         (void)child.finish(30s);
       },
       "added before the kill"},
      {"a start that folded the last run's edit into the catalog in the background", true,
       [&] {
         in_a_run([&](auto& child) {
           invoke(child, "memory:update", {{"id", newest_id(child)}, {"content", "the newest, folded"}});
         });
         // The next start finds a line it did not write and folds the journal into a new
         // catalog.json once it has read the lists; the run ends only after that fold.
         const Json catalog_before = store::catalog_stamps(folder())["catalog"];
         in_a_run([&](auto& child) {
           invoke(child, "memory:history", Json::object());
           const auto deadline = std::chrono::steady_clock::now() + 60s;
           auto folded = [&] {
             const Json catalog = store::catalog_stamps(folder())["catalog"];
             return catalog != catalog_before && Json::parse(text_of(page_file))["lists"]["catalog"] == catalog;
           };
           while (!folded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
         });
         ASSERT_NE(store::catalog_stamps(folder())["catalog"], catalog_before) << "no fold ran";
       },
       "the newest, folded", true},
      {"a last line cut short", true, [&] { append_to_journal(R"({"content":"cut short","id":"memory-cut)"); }},
      {"the newest deleted, then a memory older than all added by hand", true,
       [&] {
         in_a_run([&](auto& child) { invoke(child, "memory:delete", {{"id", newest_id(child)}}); });
         vantor::store::UserMemoryRecord oldest;
         oldest.id = "memory-added-by-hand";
         oldest.content = "older than every other";
         oldest.type = "fact";
         oldest.status = "active";
         oldest.created_at = 1;
         append_to_journal(dump_compact(record_io::to_value(oldest)) + "\n");
       }},
      {"an old memory the page does not hold edited", false,
       [&] {
         in_a_run([&](auto& child) {
           invoke(child, "memory:update", {{"id", "memory-1700000000003"}, {"content", "an old one, edited"}});
         });
       },
       "an old one, edited"},
      {"a line about a memory the page does not hold added by hand", false,
       [&] {
         auto memories = workspace::loaders::load_memories_from_fs(folder());
         auto old = std::ranges::find(memories, std::string("memory-1700000000004"),
                                      &vantor::store::UserMemoryRecord::id);
         ASSERT_NE(old, memories.end());
         old->content = "an old one, edited by hand";
         old->updated_at = 4'200'000'000'000;
         append_to_journal(dump_compact(record_io::to_value(*old)) + "\n");
       },
       "an old one, edited by hand"},
      {"a line before the page's end edited by hand", false,
       [&] {
         in_a_run([&](auto& child) { add(child, "added two starts before"); });
         in_a_run([](auto&) {});
         // Unless a background fold took the line into catalog.json meanwhile.
         fs::path edited = journal;
         std::string text = text_of(edited);
         const std::string from = "added two starts before";
         auto at = text.find(from);
         if (at == std::string::npos) {
           edited = folder() / "catalog.json";
           text = text_of(edited);
           at = text.find(from);
         }
         ASSERT_NE(at, std::string::npos);
         text.replace(at, from.size(), "added two starts before, edited by hand");
         std::ofstream(edited, std::ios::binary | std::ios::trunc) << text;
       },
       "added two starts before, edited by hand"},
      {"the catalog replaced from outside", false,
       [&] {
         std::string text = text_of(folder() / "catalog.json");
         const std::string from = "seeded note 10007 ";
         const auto at = text.find(from);
         ASSERT_NE(at, std::string::npos);
         text.replace(at, from.size(), "seeded note 10007 edited by hand ");
         std::ofstream(folder() / "catalog.json.edit", std::ios::binary) << text;
         fs::rename(folder() / "catalog.json.edit", folder() / "catalog.json");
       },
       "seeded note 10007 edited by hand"},
      {"a line about an id the catalog holds twice", false,
       [&] {
         // An old memory, and a copy of it at the end of the list that the page holds: a
         // line with that id stands for the first of them.
         auto memories = workspace::loaders::load_memories_from_fs(folder());
         auto twice = *std::ranges::find(memories, std::string("memory-1700000000005"),
                                         &vantor::store::UserMemoryRecord::id);
         twice.updated_at = 4'300'000'000'000;
         memories.push_back(twice);
         Json list = Json::array();
         for (const auto& memory : memories) list.push_back(record_io::to_value(memory));
         const std::string text = dump_compact(Json{{"memories", std::move(list)}});
         std::ofstream(folder() / "catalog.json.edit", std::ios::binary) << text;
         fs::rename(folder() / "catalog.json.edit", folder() / "catalog.json");
         std::ofstream(journal, std::ios::binary | std::ios::trunc) << workspace::loaders::catalog_journal_header(text)
                                                                     << "\n";
         // The first start writes the list again in its own form, the next reads that.
         in_a_run([](auto&) {});
         in_a_run([](auto&) {});
         twice.content = "the first of two, edited by hand";
         twice.updated_at = 4'400'000'000'000;
         append_to_journal(dump_compact(record_io::to_value(twice)) + "\n");
       },
       "the first of two, edited by hand"},
  };
  int folds_seen = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    item.before();
    // A run that folded the journals into a new catalog.json in the background (a start
    // that found lines an earlier run's edits left asks for it) writes the page file from
    // the lists it wrote; one that the program's end cut short before that leaves a page
    // file naming the old catalog: the next start then waits for the whole lists, as for
    // any catalog it did not make. A fold that ended after the run's own changes (in a
    // slow build it can) leaves a page file of the files as they are, which gives the page
    // whatever the changes were.
    const Json lists_now = store::catalog_stamps(folder());
    const Json page_lists = Json::parse(text_of(page_file))["lists"];
    const bool folded =
        page_lists == lists_now || (item.folded && (item.after_fold || page_lists["catalog"] == lists_now["catalog"]));
    if (folded && item.folded) ++folds_seen;
    // The page file's own answer, against the page of the whole lists as read from the
    // same files.
    const auto whole = workspace::loaders::load_memories_from_fs(folder());
    // A page as long as the page file's whole list of memories may be refused once one
    // of them went; any page it gives must be the right one.
    for (const std::size_t limit : {std::size_t{100}, std::size_t{5}, std::size_t{150}}) {
      const auto page = store::first_active_page_from_files(folder(), limit);
      if (limit != 150) {
        ASSERT_EQ(page.has_value(), folded) << "limit " << limit;
      }
      if (!page) continue;
      const auto expected = store::active_memory_page_of(whole, 0, limit);
      EXPECT_EQ(page->total, expected.total) << "limit " << limit;
      ASSERT_EQ(page->records.size(), expected.records.size()) << "limit " << limit;
      for (std::size_t i = 0; i < expected.records.size(); ++i) {
        EXPECT_EQ(record_io::to_value(page->records[i]), record_io::to_value(expected.records[i]))
            << "limit " << limit << ", item " << i;
      }
    }
    EXPECT_FALSE(store::first_active_page_from_files(folder(), 300)) << "more than the page file holds";

    const std::string page_before = text_of(page_file);
    const auto stamp_before = fs::last_write_time(page_file);
    vantor::testing::HeadlessChild child(home_);
    // Sent at once, before the lists can have been read.
    const std::vector<Json> asked = {Json{{"limit", 100}}, Json{{"limit", 5}}, Json{{"limit", 300}}};
    std::vector<int> ids;
    for (const Json& payload : asked) {
      ids.push_back(++id_);
      child.send_line(dump_compact(Json{{"id", ids.back()},
                                        {"command", "ipc_invoke"},
                                        {"args", {{"channel", "memory:list"}, {"payload", payload}}}}));
    }
    std::vector<Json> early;
    for (int id : ids) early.push_back(child.answer(id, 60s));
    // The history waits for the whole lists; the pages asked again come from them.
    invoke(child, "memory:history", Json::object());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(early[i], Json({{"id", ids[i]}, {"ok", invoke(child, "memory:list", asked[i])}}))
          << "asked " << asked[i].dump();
    }
    EXPECT_NE(early[0].dump().find(item.shown), std::string::npos) << item.shown;
    EXPECT_EQ(child.finish(60s), 0);
    if (std::string_view(item.label) == "nothing changed") {
      // A start that found the files the page file names leaves it as it is.
      EXPECT_EQ(text_of(page_file), page_before);
      EXPECT_EQ(fs::last_write_time(page_file), stamp_before);
    }
  }
  // Most runs change only the journals, and their pages come from the page file.
  EXPECT_GE(folds_seen, 3);
}

}  // namespace
}  // namespace vantor::memory::lists_in_folder
