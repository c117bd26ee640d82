// An add appends its memory and history entry to journals beside catalog.json and
// history.json instead of rewriting them; the loaders fold the journals in, any other
// change replaces the files whole, and a store file that lost journalled adds gets
// them back from the folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/headless_child.h"
#include "support/temp_home.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

class MemoryListJournalHeadless : public ::testing::Test {
 protected:
  MemoryListJournalHeadless() {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << Json{{"activeSpaceId", "default"},
                                        {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}}}
                                       .dump();
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }
  fs::path folder() const { return home_.root() / "ws" / "memory"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  std::vector<std::string> listed_contents(vantor::testing::HeadlessChild& child) {
    std::vector<std::string> contents;
    for (const Json& memory : invoke(child, "memory:list", Json::object())) contents.push_back(memory.value("content", ""));
    std::ranges::sort(contents);
    return contents;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(MemoryListJournalHeadless, AddsAndEditsGoToTheJournalsAndTheLoadersReadThemBack) {
  const std::vector<std::string> contents = {"first lantern", "second lantern", "third lantern"};
  std::string first_id;
  {
    vantor::testing::HeadlessChild child(home_);
    first_id = invoke(child, "memory:add", {{"content", contents[0]}}).value("id", "");
    const std::string catalog = text_of(folder() / "catalog.json");
    const std::string history = text_of(folder() / "history.json");
    invoke(child, "memory:add", {{"content", contents[1]}});
    invoke(child, "memory:add", {{"content", contents[2]}});
    // The files are as the first add left them; each journal names its file on its
    // first line and holds one line for each later add.
    EXPECT_EQ(text_of(folder() / "catalog.json"), catalog);
    EXPECT_EQ(text_of(folder() / "history.json"), history);
    const std::string journal = text_of(folder() / "catalog.journal.jsonl");
    EXPECT_EQ(line_count(journal), 3u) << journal;
    EXPECT_TRUE(journal.starts_with(workspace::loaders::catalog_journal_header(catalog) + "\n")) << journal;
    EXPECT_EQ(line_count(text_of(folder() / "history.journal.jsonl")), 3u);
    EXPECT_EQ(listed_contents(child), contents);
    EXPECT_EQ(child.finish(30s), 0);
  }
  {
    // A new program reads the files with their journals; an edit and an archive leave
    // the files as they are and add a line to each journal, which stands for the
    // changed record where the file holds it.
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(listed_contents(child), contents);
    const std::string catalog = text_of(folder() / "catalog.json");
    invoke(child, "memory:update", {{"id", first_id}, {"content", "first lantern, edited"}});
    invoke(child, "memory:archive", {{"id", first_id}});
    EXPECT_EQ(text_of(folder() / "catalog.json"), catalog);
    EXPECT_EQ(line_count(text_of(folder() / "catalog.journal.jsonl")), 5u);
    EXPECT_EQ(line_count(text_of(folder() / "history.journal.jsonl")), 5u);
    const auto memories = workspace::loaders::load_memories_from_fs(folder());
    ASSERT_EQ(memories.size(), 3u);
    EXPECT_EQ(memories[0].content, "first lantern, edited");
    EXPECT_TRUE(memories[0].status && *memories[0].status == "archived");
    EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder()).size(), 5u);
    EXPECT_EQ(listed_contents(child), (std::vector<std::string>{contents[1], contents[2]}));
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// The store file written before the later adds (a save that never came, or a store
// rebuilt from an older copy) makes no difference: the memories and their history are
// read from the folder, and the store file holds none of them.
TEST_F(MemoryListJournalHeadless, AddsTheStoreFileLostComeBackFromTheJournals) {
  std::string store_after_first;
  {
    vantor::testing::HeadlessChild child(home_);
    invoke(child, "memory:add", {{"content", "kept lantern"}});
    store_after_first = text_of(state_file());
    invoke(child, "memory:add", {{"content", "journalled lantern one"}});
    invoke(child, "memory:add", {{"content", "journalled lantern two"}});
    EXPECT_EQ(child.finish(30s), 0);
  }
  write_text(state_file(), store_after_first);
  const std::vector<std::string> all = {"journalled lantern one", "journalled lantern two", "kept lantern"};
  {
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(listed_contents(child), all);
    EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), 3u);
    EXPECT_EQ(child.finish(30s), 0);
  }
  EXPECT_EQ(Json::parse(text_of(state_file()))["memories"].size(), 0u);
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(folder()).size(), 3u);
}

// What the loaders make of a journal: folded in when its first line names the file as
// it stands, a record under an id already listed replacing it; nothing when it names
// another text; a last line cut short, or a line that is no record, counts for nothing.
TEST(MemoryListJournalLoader, FoldsAJournalOnlyIntoTheFileItNames) {
  vantor::testing::TempHome home;
  const fs::path folder = home.root() / "memory";
  auto memory = [](const std::string& id, const std::string& content) {
    return Json{{"id", id}, {"content", content}, {"type", "fact"}, {"tags", Json::array()}, {"createdAt", 1}};
  };
  const std::string catalog = dump_pretty(Json{{"memories", Json::array({memory("m1", "one"), memory("m2", "two")})}});
  struct Case {
    const char* label;
    std::string journal;
    std::vector<std::string> contents;
  };
  const std::string header = workspace::loaders::catalog_journal_header(catalog);
  const std::string three = memory("m3", "three").dump();
  const std::vector<Case> cases = {
      {"appended and replaced", header + "\n" + three + "\n" + memory("m1", "one again").dump() + "\n",
       {"one again", "two", "three"}},
      {"names another text", workspace::loaders::catalog_journal_header(catalog + " ") + "\n" + three + "\n", {"one", "two"}},
      {"last line cut short", header + "\n" + three + "\n" + memory("m4", "four").dump(), {"one", "two", "three"}},
      {"lines that are no record", header + "\n{\"id\": \"m5\"}\nnot json\n" + three + "\n", {"one", "two", "three"}},
      {"no first line", three, {"one", "two"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    write_text(folder / "catalog.json", catalog);
    write_text(folder / "catalog.journal.jsonl", item.journal);
    std::vector<std::string> contents;
    for (const auto& record : workspace::loaders::load_memories_from_fs(folder)) contents.push_back(record.content);
    EXPECT_EQ(contents, item.contents);
  }
}

}  // namespace
}  // namespace vantor::memory
