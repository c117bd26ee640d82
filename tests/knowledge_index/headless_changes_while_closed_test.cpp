// Files of a tracked folder that change while the program is closed (a folder renamed
// among them): the next start takes in exactly those files, as the folder watcher takes
// in a change it sees, and a start after which nothing changed rewrites nothing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::changes_while_closed {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using knowledge_index::testing::BuiltSource;

constexpr int kUnchangedFiles = 40;
constexpr auto kGiveUp = std::chrono::seconds(120);

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool at_rest(const Json& status) { return status["isBuilding"] == false && status["pendingCount"] == 0; }

// Waits until the index is at rest and its last indexed time has not moved for `calm`:
// whatever the start set off (the watcher acts 1.2 s after it starts) is over.
bool wait_until_calm(BuiltSource& source, Clock::duration calm) {
  const auto deadline = Clock::now() + kGiveUp;
  Json last;
  auto calm_since = Clock::now();
  while (Clock::now() < deadline) {
    Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
    if (!at_rest(status) || status["lastIndexedAt"] != last) {
      calm_since = Clock::now();
      last = at_rest(status) ? status["lastIndexedAt"] : Json();
    } else if (Clock::now() - calm_since >= calm) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

template <class Done>
bool wait_until(Done done) {
  const auto deadline = Clock::now() + kGiveUp;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The paths of the hits of `word`.
std::vector<std::string> hit_paths(BuiltSource& source, const std::string& word) {
  std::vector<std::string> paths;
  for (const Json& hit : source.grep(word)) paths.push_back(hit.value("path", ""));
  return paths;
}

fs::path catalog_file(const vantor::testing::TempHome& home) {
  for (const auto& entry : fs::recursive_directory_iterator(home.root() / "ws")) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") return entry.path();
  }
  return {};
}

// What the catalog holds that a rebuild would rewrite: every block row by its row
// number, and the time of the last whole rebuild.
struct StoredIndex {
  std::map<std::string, std::int64_t> block_rows;
  std::optional<std::string> rebuilt_at;
};

StoredIndex stored_index(const vantor::testing::TempHome& home) {
  StoredIndex stored;
  SQLite::Database db(catalog_file(home).string(), SQLite::OPEN_READONLY);
  SQLite::Statement blocks(db, "SELECT block_id, rowid FROM knowledge_document_blocks");
  while (blocks.executeStep()) stored.block_rows[blocks.getColumn(0).getString()] = blocks.getColumn(1).getInt64();
  SQLite::Statement meta(db, "SELECT value FROM knowledge_meta WHERE key = 'last_successful_rebuild_at'");
  if (meta.executeStep()) stored.rebuilt_at = meta.getColumn(0).getString();
  return stored;
}

TEST(KnowledgeChangesWhileClosedHeadless, EditsAdditionsAndDeletionsMadeWhileClosedAreTakenInAtTheNextStart) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs / "sub");
  write_file(docs / "a.md", "# A\n\noriginalword in file a\n");
  write_file(docs / "b.md", "# B\n\nbfileword here\n");
  write_file(docs / "sub" / "gone.md", "# Gone\n\nsubfolderword\n");
  fs::create_directories(docs / "moved");
  write_file(docs / "moved" / "inside.md", "# Inside\n\nmovedword stays in its folder\n");
  for (int index = 0; index < kUnchangedFiles; ++index) {
    write_file(docs / fmt::format("keep-{:02}.md", index), fmt::format("# Keep {}\n\nkeepword{:02} text\n", index, index));
  }

  BuiltSource source(docs);
  source.wait_for_build(fmt::format("keepword{:02}", kUnchangedFiles - 1), std::chrono::seconds(120));
  ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(3))) << "the first build did not come to rest";
  ASSERT_EQ(hit_paths(source, "originalword"), std::vector<std::string>{"a.md"});
  ASSERT_EQ(hit_paths(source, "bfileword"), std::vector<std::string>{"b.md"});
  ASSERT_EQ(source.child->finish(std::chrono::seconds(60)), 0);
  const StoredIndex before = stored_index(source.home);
  ASSERT_FALSE(before.block_rows.empty());

  // While the program is closed: one file edited, one added, one deleted, a whole
  // subfolder deleted and another renamed (its file keeps its own times).
  write_file(docs / "a.md", "# A\n\nchangedword in file a, much longer now\n");
  write_file(docs / "c.md", "# C\n\nnewfileword\n");
  fs::remove(docs / "b.md");
  fs::remove_all(docs / "sub");
  fs::rename(docs / "moved", docs / "renamed");

  source.child.emplace(source.home);
  auto taken_in = [&] {
    return hit_paths(source, "changedword") == std::vector<std::string>{"a.md"} &&
           hit_paths(source, "newfileword") == std::vector<std::string>{"c.md"} &&
           hit_paths(source, "originalword").empty() && hit_paths(source, "bfileword").empty() &&
           hit_paths(source, "subfolderword").empty() &&
           hit_paths(source, "movedword") == std::vector<std::string>{"renamed/inside.md"};
  };
  ASSERT_TRUE(wait_until(taken_in)) << "changedword " << source.grep("changedword") << " newfileword "
                                    << source.grep("newfileword") << " originalword " << source.grep("originalword")
                                    << " bfileword " << source.grep("bfileword") << " subfolderword "
                                    << source.grep("subfolderword") << " movedword " << source.grep("movedword");
  ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(3))) << "the update did not come to rest";
  Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
  EXPECT_TRUE(at_rest(status)) << status;
  EXPECT_TRUE(status["lastError"].is_null()) << status;
  EXPECT_TRUE(status["migrationStatus"].is_null()) << status;
  EXPECT_EQ(hit_paths(source, "keepword07"), std::vector<std::string>{"keep-07.md"});
  ASSERT_EQ(source.child->finish(std::chrono::seconds(60)), 0);

  // Only the changed files were rebuilt: the unchanged files keep their block rows, and
  // no rebuild of everything ran.
  const StoredIndex after = stored_index(source.home);
  EXPECT_EQ(after.rebuilt_at, before.rebuilt_at) << "the whole index was rebuilt";
  for (int index = 0; index < kUnchangedFiles; ++index) {
    const std::string prefix = fmt::format("{}:keep-{:02}.md#", source.source_id, index);
    for (auto row = before.block_rows.lower_bound(prefix); row != before.block_rows.end() && row->first.starts_with(prefix);
         ++row) {
      auto now = after.block_rows.find(row->first);
      ASSERT_NE(now, after.block_rows.end()) << row->first;
      EXPECT_EQ(now->second, row->second) << "the unchanged " << row->first << " was written again";
    }
  }

  // A start after which nothing changed rewrites nothing. The time it takes is printed
  // for the record, not checked.
  const auto started = Clock::now();
  source.child.emplace(source.home);
  ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(4))) << "the quiet start did not come to rest";
  std::printf("quiet start came to rest after %lld ms (4000 ms of them waited to be sure)\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  EXPECT_EQ(hit_paths(source, "changedword"), std::vector<std::string>{"a.md"});
  ASSERT_EQ(source.child->finish(std::chrono::seconds(60)), 0);
  const StoredIndex quiet = stored_index(source.home);
  EXPECT_EQ(quiet.rebuilt_at, after.rebuilt_at);
  EXPECT_EQ(quiet.block_rows, after.block_rows) << "a start with nothing changed wrote blocks again";
}

}  // namespace
}  // namespace vantor::knowledge_index::changes_while_closed
