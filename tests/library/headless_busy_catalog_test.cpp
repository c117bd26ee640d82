// A build of a large folder writes its whole block set in one transaction, which holds
// the catalog's write lock for seconds. Pictures and small document sources added and
// deleted while it runs must each answer as done, not "database is locked" after the
// catalog's wait, and what was deleted must be gone once the build is over.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::library {
namespace busy_catalog_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using knowledge_index::testing::BuiltSource;

constexpr int kBusyBuildDocuments = 5000;

// About 2 KB of Markdown; the last document holds the word "lastdocword".
std::string busy_build_document_text(int index) {
  static const char* const words[] = {"garden", "river", "bridge", "market", "letter", "harbour", "合同", "违约"};
  std::string text = fmt::format("# Document {}\n\n", index);
  unsigned seed = static_cast<unsigned>(index) * 2654435761u + 7u;
  while (text.size() < 2000) {
    for (int word = 0; word < 40; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += ' ';
    }
    text += "\n\n";
  }
  if (index == kBusyBuildDocuments - 1) text += "lastdocword\n";
  return text;
}

// A tiny PNG file; `seed` makes its bytes its own, so no two are taken for the same picture.
void write_busy_build_picture(const fs::path& path, int seed) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += fmt::format("picture {}", seed);
  std::ofstream(path, std::ios::binary) << bytes;
}

// The answer's failure, or empty for a success.
std::string busy_build_failure_of(const Json& answer) {
  if (answer.contains("error")) return answer["error"].dump();
  const Json& ok = answer["ok"];
  if (ok.is_object() && ok.contains("success") && ok["success"] != true) return ok.dump();
  return {};
}

bool busy_build_lists_id(const Json& list, const std::string& id) {
  for (const Json& entry : list) {
    if (entry.is_object() && entry.value("id", "") == id) return true;
  }
  return false;
}

TEST(BusyCatalogHeadless, DeletesAnswerWhileABuildHoldsTheCatalog) {
  BuiltSource program(std::nullopt);
  const fs::path docs = program.home.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < kBusyBuildDocuments; ++index) {
    std::ofstream(docs / fmt::format("doc-{:05}.md", index)) << busy_build_document_text(index);
  }
  const fs::path pictures = program.home.root() / "pictures";
  fs::create_directories(pictures);

  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}});
  ASSERT_EQ(busy_build_failure_of(added), "") << added;
  program.source_id = added["ok"]["source"]["id"].get<std::string>();

  // While the build runs, and until its words are found: a small source added and deleted,
  // a picture imported and deleted, over and over.
  std::vector<std::string> deleted_sources;
  std::vector<std::string> deleted_pictures;
  std::vector<std::string> failures;
  Clock::duration slowest_delete{};
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  for (int round = 0;; ++round) {
    ASSERT_LT(Clock::now(), deadline) << "the build did not finish";
    Json found = program.invoke("knowledge:grep", Json{{"sourceId", program.source_id}, {"query", "lastdocword"}});
    if (found["ok"].value("searchMode", "").starts_with("indexed-blocks") && !found["ok"]["hits"].empty()) break;

    const fs::path small = program.home.root() / fmt::format("small-{}", round);
    fs::create_directories(small);
    std::ofstream(small / "note.md") << fmt::format("# Small {}\n\nsmallword{}\n", round, round);
    Json source = program.invoke("knowledge:ingest-document-source",
                                 Json{{"kind", "tracked-folder"}, {"rootPath", small.string()}});
    if (auto failed = busy_build_failure_of(source); !failed.empty()) failures.push_back("add source: " + failed);
    const std::string source_id = source["ok"]["source"].value("id", "");

    const fs::path picture = pictures / fmt::format("picture-{}.png", round);
    write_busy_build_picture(picture, round);
    Json imported = program.invoke("knowledge:ingest-media-assets",
                                   Json{{"items", Json::array({Json{{"source", picture.string()}}})}});
    if (auto failed = busy_build_failure_of(imported); !failed.empty()) failures.push_back("import: " + failed);
    const std::string asset_id = imported["ok"]["assets"][0].value("id", "");

    // Each delete timed on its own: neither may wait out another's write.
    auto timed = [&](const std::string& channel, const Json& payload) {
      const auto started = Clock::now();
      Json answer = program.invoke(channel, payload);
      slowest_delete = std::max(slowest_delete, Clock::now() - started);
      if (auto failed = busy_build_failure_of(answer); !failed.empty()) failures.push_back(channel + ": " + failed);
    };
    if (!source_id.empty()) {
      timed("knowledge:docs:delete-source", source_id);
      deleted_sources.push_back(source_id);
    }
    if (!asset_id.empty()) {
      timed("media:delete", Json{{"assetId", asset_id}});
      deleted_pictures.push_back(asset_id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << program.child->stderr_tail();
  ASSERT_FALSE(deleted_sources.empty());
  // Not a speed figure: the catalog's own wait for a write lock, which a delete that waited
  // for the build's write would have had to sit out (and then fail with "database is
  // locked"). Nothing but the build holds this program's catalog.
  EXPECT_LT(slowest_delete, std::chrono::milliseconds(5000))
      << deleted_sources.size() << " sources and " << deleted_pictures.size() << " pictures deleted";

  // Once the index is at rest, nothing deleted is listed or searchable.
  for (;;) {
    ASSERT_LT(Clock::now(), deadline) << "the index did not come to rest";
    Json status = program.invoke("knowledge:get-index-status", Json::object())["ok"];
    if (status["isBuilding"] == false && status["pendingCount"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Json sources = program.invoke("knowledge:docs:list", Json::object());
  Json media = program.invoke("media:list", Json::object());
  for (const auto& id : deleted_sources) {
    EXPECT_FALSE(busy_build_lists_id(sources["ok"].is_array() ? sources["ok"] : sources["ok"]["sources"], id)) << id;
    Json found = program.invoke("knowledge:grep", Json{{"sourceId", id}, {"query", "smallword"}});
    EXPECT_TRUE(!found.contains("ok") || found["ok"]["hits"].empty()) << found;
  }
  for (const auto& id : deleted_pictures) EXPECT_FALSE(busy_build_lists_id(media["ok"]["assets"], id)) << id;
}

// Waits until the program's index has built at least once and nothing more is pending
// (a program just started may not have asked for its first build yet).
void wait_until_built_and_at_rest(BuiltSource& program) {
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    Json status = program.invoke("knowledge:get-index-status", Json::object())["ok"];
    if (status["lastIndexedAt"].is_string() && status["isBuilding"] == false && status["pendingCount"] == 0) return;
    ASSERT_LT(Clock::now(), deadline) << "the index never came to rest: " << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The catalog file of the program's workspace.
fs::path catalog_file(BuiltSource& program) {
  return program.home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index" / "knowledge_catalog.sqlite";
}

// A note added while another writer holds the catalog answers without sitting out the
// catalog's whole wait for that writer, and is listed once the catalog is free again.
TEST(BusyCatalogHeadless, ANoteAddedWhileTheCatalogIsHeldAnswersAndIsListedOnceFree) {
  BuiltSource program(std::nullopt);
  // The program's own build at start writes to the catalog; the test's hold comes after.
  ASSERT_NO_FATAL_FAILURE(wait_until_built_and_at_rest(program));
  auto note = [](const std::string& title) {
    return Json{{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                {"content", {{"title", title}, {"text", title + " text"}}}};
  };
  // A first note, so the catalog has taken the library in whole and later notes go in
  // one by one.
  ASSERT_EQ(busy_build_failure_of(program.invoke("knowledge:ingest-entry", note("first note"))), "");

  const fs::path catalog = catalog_file(program);
  ASSERT_TRUE(fs::exists(catalog));
  Clock::duration took{};
  Json added;
  {
    SQLite::Database holder(catalog.string(), SQLite::OPEN_READWRITE);
    holder.setBusyTimeout(60000);
    holder.exec("BEGIN IMMEDIATE");
    const auto started = Clock::now();
    added = program.invoke("knowledge:ingest-entry", note("held note"));
    took = Clock::now() - started;
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(busy_build_failure_of(added), "") << added;
  // Not a speed figure: the catalog's own wait for a write lock, which an add that waited
  // for the holder sits out whole before it gives up.
  EXPECT_LT(took, std::chrono::milliseconds(5000));

  // Once the holder is gone the catalog catches up, and the list shows the note.
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    Json listed = program.invoke("knowledge:list", Json::object());
    if (listed.dump().find("held note") != std::string::npos) break;
    ASSERT_LT(Clock::now(), deadline) << "the note never came into the list: " << listed;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The file index dashboard, which the library shows while a build runs, answers while
// another writer holds the catalog, with the same scopes as once the catalog is free: the
// visual counts it keeps in the catalog are only remembered, and are not waited for.
TEST(BusyCatalogHeadless, TheFileIndexDashboardAnswersWhileTheCatalogIsHeld) {
  BuiltSource program(std::nullopt);
  // Folders without pictures: their count of zero is looked for anew on every call.
  for (const char* name : {"first", "second"}) {
    const fs::path folder = program.home.root() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "note.md") << "# " << name << "\n\ndashboardword\n";
    ASSERT_EQ(busy_build_failure_of(program.invoke("knowledge:ingest-document-source",
                                                   Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}})),
              "");
  }
  ASSERT_NO_FATAL_FAILURE(wait_until_built_and_at_rest(program));
  auto board = [&] {
    return program.child->request(program.next_id++, "knowledge_get_file_index_dashboard", Json::object(),
                                  std::chrono::seconds(120));
  };
  const Json free_board = board();
  ASSERT_TRUE(free_board.contains("ok")) << free_board;
  ASSERT_EQ(free_board["ok"]["scopes"].size(), 3u) << free_board;

  const fs::path catalog = catalog_file(program);
  Clock::duration took{};
  Json held_board;
  {
    SQLite::Database holder(catalog.string(), SQLite::OPEN_READWRITE);
    holder.setBusyTimeout(60000);
    holder.exec("BEGIN IMMEDIATE");
    const auto started = Clock::now();
    held_board = board();
    took = Clock::now() - started;
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(held_board["ok"], free_board["ok"]) << held_board;
  // Not a speed figure: the catalog's own wait for a write lock, which a dashboard that
  // waited to remember a count sits out whole, once for each scope.
  EXPECT_LT(took, std::chrono::milliseconds(5000));
}

// A rebuild asked for while another writer holds the catalog is answered at once, the
// refused one with its reason and the accepted one as scheduled: the job waits its turn,
// the caller does not.
TEST(BusyCatalogHeadless, ARebuildAskedForWhileTheCatalogIsHeldIsAnsweredAtOnce) {
  BuiltSource program(std::nullopt);
  ASSERT_NO_FATAL_FAILURE(wait_until_built_and_at_rest(program));
  const fs::path catalog = catalog_file(program);
  Clock::duration slowest{};
  Json refused;
  Json accepted;
  {
    SQLite::Database holder(catalog.string(), SQLite::OPEN_READWRITE);
    holder.setBusyTimeout(60000);
    holder.exec("BEGIN IMMEDIATE");
    auto timed = [&](const Json& payload) {
      const auto started = Clock::now();
      Json answer = program.invoke("knowledge:rebuild-catalog", payload);
      slowest = std::max(slowest, Clock::now() - started);
      return answer;
    };
    refused = timed(Json{{"mode", "full"}});
    accepted = timed(Json{{"mode", "fts"}});
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(refused["error"],
            "full rebuild may call the visual index model; pass includeVisualIndex=true after user confirmation")
      << refused;
  EXPECT_EQ(accepted["ok"]["success"], true) << accepted;
  EXPECT_EQ(accepted["ok"]["mode"], "fts") << accepted;
  // Not a speed figure: the catalog's own wait for a write lock, which a call that waited
  // for the holder sits out whole.
  EXPECT_LT(slowest, std::chrono::milliseconds(5000));
}

}  // namespace busy_catalog_test
}  // namespace vantor::library
