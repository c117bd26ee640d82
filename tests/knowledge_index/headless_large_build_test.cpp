#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

// About 2.4 KB of Markdown, paragraphs of made-up words in short lines, whose one word
// `marker` is found in this document only. Documents of this size are what a build of
// 20,000 used to fail on; smaller ones of the same number built.
std::string note_text(const std::string& marker, int index) {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> made;
    unsigned seed = 7;
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      seed = seed * 1103515245u + 12345u;
      const unsigned length = 3 + (seed >> 16) % 7;
      for (unsigned c = 0; c < length; ++c) {
        seed = seed * 1103515245u + 12345u;
        word += static_cast<char>('a' + (seed >> 16) % 26);
      }
      made.push_back(std::move(word));
    }
    return made;
  }();
  std::string text = fmt::format("# Note {}\n\n", index);
  unsigned seed = static_cast<unsigned>(index) * 7919u + 1u;
  while (text.size() < 2300) {
    for (int word = 0; word < 48; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 8) % words.size()];
      text += word % 12 == 11 ? ".\n" : " ";
    }
    text += "\n";
  }
  return text + marker + "\n";
}

void write_notes(const fs::path& folder, const std::string& prefix, int count) {
  fs::create_directories(folder);
  for (int index = 0; index < count; ++index) {
    std::ofstream(folder / fmt::format("note-{}.md", index)) << note_text(fmt::format("{}{}x", prefix, index), index);
  }
}

// Builds of many documents, in one folder and in two added one after the other, end
// without an error and leave every document searchable.
class LargeBuildHeadless : public ::testing::Test {
 protected:
  static Json grep_in(BuiltSource& program, const std::string& source_id, const std::string& word) {
    Json found = program.invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", word}, {"limit", 5}});
    EXPECT_TRUE(found.contains("ok")) << word << found;
    return found["ok"];
  }

  // Waits until no build runs and none is waiting. With `searched`, that word is searched
  // for between the looks, one search after the other, as a library open meanwhile does.
  static Json wait_idle(BuiltSource& program, std::chrono::seconds limit, const std::string& searched = "") {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Json status = program.invoke("knowledge:get-index-status", Json::object())["ok"];
      if (!status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) return status;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the build did not finish in time: " << status;
        return status;
      }
      if (searched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      } else {
        for (int round = 0; round < 20; ++round) (void)grep_in(program, program.source_id, searched);
      }
    }
  }

  static fs::path catalog_of(BuiltSource& program) {
    return program.home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index" / "knowledge_catalog.sqlite";
  }

  // Waits for the catalog's log to be emptied after a build (the searches after it add
  // only a little) and returns its size and the catalog's.
  static std::pair<std::uintmax_t, std::uintmax_t> settled_log_and_catalog(BuiltSource& program) {
    const fs::path catalog = catalog_of(program);
    const fs::path log = catalog.string() + "-wal";
    auto log_size = [&] {
      std::error_code error;
      const auto size = fs::file_size(log, error);
      return error ? std::uintmax_t{0} : size;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log_size() > fs::file_size(catalog) / 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {log_size(), fs::file_size(catalog)};
  }

  // Every one of the `documents` files is in the catalog with its blocks, as the library
  // counts them: a build that wrote only part of them, or none, is not taken for done.
  static void expect_all_indexed(BuiltSource& program, int documents) {
    Json board = program.child->request(program.next_id++, "knowledge_get_file_index_dashboard", Json::object(),
                                        std::chrono::seconds(60));
    EXPECT_EQ(board["ok"]["overall"]["totalFiles"], documents) << board["ok"]["overall"];
    EXPECT_EQ(board["ok"]["overall"]["indexedFiles"], documents) << board["ok"]["overall"];
    EXPECT_EQ(board["ok"]["overall"]["failedFiles"], 0) << board["ok"]["overall"];
  }

  static void expect_found(BuiltSource& program, const std::string& source_id, const std::string& word) {
    Json found = grep_in(program, source_id, word);
    EXPECT_TRUE(found.value("searchMode", "").starts_with("indexed-blocks")) << word << found;
    ASSERT_EQ(found["hits"].size(), 1u) << word << found;
  }
};

// 20,000 documents: the size at which a build used to stop with "no such table" and
// leave the catalog empty.
TEST_F(LargeBuildHeadless, AFolderOfManyDocumentsIsIndexedWhole) {
  vantor::testing::TempHome docs_home;
  const fs::path docs = docs_home.root() / "docs";
  write_notes(docs, "alpha", 20000);

  BuiltSource program(docs);
  // The library keeps asking while the build ends and its log is emptied.
  Json status = wait_idle(program, std::chrono::seconds(900), "alpha7x");
  EXPECT_TRUE(status["lastError"].is_null()) << status << program.child->stderr_tail();
  EXPECT_EQ(status["failedCount"], 0) << status;
  expect_all_indexed(program, 20000);
  for (const char* word : {"alpha0x", "alpha7777x", "alpha19999x"}) expect_found(program, program.source_id, word);
  // The log is emptied all the same.
  const auto [log, catalog] = settled_log_and_catalog(program);
  EXPECT_LE(log, catalog / 4) << "catalog " << catalog;
}

TEST_F(LargeBuildHeadless, TwoFoldersAddedOneAfterTheOtherAreBothSearchable) {
  vantor::testing::TempHome docs_home;
  const fs::path first = docs_home.root() / "first";
  const fs::path second = docs_home.root() / "second";
  write_notes(first, "north", 10000);
  write_notes(second, "south", 10000);

  BuiltSource program(first);
  Json status = wait_idle(program, std::chrono::seconds(900));
  EXPECT_TRUE(status["lastError"].is_null()) << status << program.child->stderr_tail();

  expect_found(program, program.source_id, "north1x");

  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", second.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const std::string second_id = added["ok"]["source"].value("id", std::string());
  status = wait_idle(program, std::chrono::seconds(900));
  EXPECT_TRUE(status["lastError"].is_null()) << status << program.child->stderr_tail();
  EXPECT_EQ(status["failedCount"], 0) << status;
  expect_all_indexed(program, 20000);

  for (const char* word : {"north0x", "north9999x"}) expect_found(program, program.source_id, word);
  for (const char* word : {"south0x", "south9999x"}) expect_found(program, second_id, word);
  // The second build's log, which held the whole catalog, is emptied after it.
  const auto [log, catalog] = settled_log_and_catalog(program);
  EXPECT_LE(log, catalog / 4) << "catalog " << catalog;
}


// A build whose block write fails leaves the index of the build before it searchable and
// says why on the index status, and the next build that can write takes the new folder in.
TEST_F(LargeBuildHeadless, AFailedBuildKeepsThePreviousIndexAndReportsItsError) {
  vantor::testing::TempHome docs_home;
  const fs::path first = docs_home.root() / "first";
  const fs::path second = docs_home.root() / "second";
  write_notes(first, "north", 50);
  write_notes(second, "south", 50);

  BuiltSource program(first);
  Json status = wait_idle(program, std::chrono::seconds(120));
  ASSERT_TRUE(status["lastError"].is_null()) << status << program.child->stderr_tail();

  // Something in the place of a scratch file of the next build, which it cannot remove.
  const fs::path blocker = program.home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index" /
                           fmt::format("knowledge_catalog.build-{}-1.scratch", program.child->pid());
  fs::create_directories(blocker / "kept");
  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", second.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const std::string second_id = added["ok"]["source"].value("id", std::string());
  status = wait_idle(program, std::chrono::seconds(120));
  EXPECT_EQ(status["failedCount"], 1) << status;
  EXPECT_TRUE(status["lastError"].is_string()) << status;
  expect_found(program, program.source_id, "north49x");
  EXPECT_EQ(grep_in(program, second_id, "south49x")["searchMode"], "filesystem-fallback");
  // The library says the new folder is not in yet, instead of counting it as indexed.
  Json board = program.child->request(program.next_id++, "knowledge_get_file_index_dashboard", Json::object());
  EXPECT_EQ(board["ok"]["overall"]["indexedFiles"], 50) << board;
  EXPECT_EQ(board["ok"]["overall"]["totalFiles"], 100) << board;

  fs::remove_all(blocker);
  Json rebuilt = program.invoke("knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
  ASSERT_TRUE(rebuilt.contains("ok")) << rebuilt;
  status = wait_idle(program, std::chrono::seconds(120));
  EXPECT_TRUE(status["lastError"].is_null()) << status;
  expect_found(program, program.source_id, "north49x");
  expect_found(program, second_id, "south49x");
}

}  // namespace
}  // namespace vantor::knowledge_index
