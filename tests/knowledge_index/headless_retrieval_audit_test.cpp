// The audit record of a search is written off the search's path: every search answered
// before the program ends normally is in the catalog afterwards, with its hits, under the
// run id its answer named.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

TEST(HeadlessRetrievalAudit, EverySearchAnsweredBeforeANormalEndIsStoredWithItsHits) {
  vantor::testing::TempHome folder_home;
  const fs::path folder = folder_home.root() / "docs";
  fs::create_directories(folder);
  for (int i = 0; i < 6; ++i) {
    std::ofstream(folder / ("doc-" + std::to_string(i) + ".md"))
        << "# Note " << i << "\n\nThe contract breach clause " << i << " and 违约责任 of each party.\n";
  }
  BuiltSource source(folder);
  source.wait_for_build("breach", std::chrono::seconds(60));

  std::set<std::string> run_ids;
  std::size_t hits_answered = 0;
  for (int i = 0; i < 25; ++i) {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id},
                                                      {"query", i % 2 ? "breach" : "违约责任"},
                                                      {"retrievalMode", i % 3 ? "lexical" : "hybrid"}});
    ASSERT_TRUE(found.contains("ok")) << found;
    run_ids.insert(found["ok"].value("auditRunId", std::string()));
    hits_answered += found["ok"]["hits"].size();
  }
  ASSERT_EQ(run_ids.size(), 25u);
  ASSERT_GT(hits_answered, 0u);
  EXPECT_EQ(source.child->finish(std::chrono::seconds(30)), 0);

  fs::path catalog;
  for (const auto& entry : fs::recursive_directory_iterator(source.home.root())) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") catalog = entry.path();
  }
  ASSERT_FALSE(catalog.empty());
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY);
  std::set<std::string> stored;
  std::size_t stored_hits = 0;
  SQLite::Statement runs(db, "SELECT run_id, total_hits, (SELECT COUNT(*) FROM knowledge_retrieval_hits h"
                             " WHERE h.run_id = r.run_id) FROM knowledge_retrieval_runs r");
  while (runs.executeStep()) {
    const std::string id = runs.getColumn(0).getString();
    if (!run_ids.contains(id)) continue;  // a search of the build's wait
    stored.insert(id);
    EXPECT_EQ(runs.getColumn(1).getInt64(), runs.getColumn(2).getInt64()) << id;
    stored_hits += static_cast<std::size_t>(runs.getColumn(2).getInt64());
  }
  EXPECT_EQ(stored, run_ids);
  EXPECT_EQ(stored_hits, hits_answered);
}

}  // namespace
}  // namespace vantor::knowledge_index
