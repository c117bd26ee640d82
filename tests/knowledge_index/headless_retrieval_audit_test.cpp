// The audit record of a search is written off the search's path: every search answered
// before the program ends normally is in the catalog afterwards, with its hits, under the
// run id its answer named.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

fs::path catalog_of(const BuiltSource& source) {
  for (const auto& entry : fs::recursive_directory_iterator(source.home.root())) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") return entry.path();
  }
  return {};
}

std::uint32_t big_endian_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The write-ahead log's salts and the number of commits it holds under them: its frames
// are read in order while they carry the log's salts, and a frame that ends a commit
// holds the database's size.
std::pair<std::string, int> logged_commits(const fs::path& catalog) {
  std::ifstream file(catalog.string() + "-wal", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 32) return {std::string(), 0};
  const std::string salts = bytes.substr(16, 8);
  const std::size_t frame = 24 + big_endian_at(bytes, 8);
  int commits = 0;
  for (std::size_t at = 32; at + frame <= bytes.size() && bytes.compare(at + 8, 8, salts) == 0; at += frame) {
    if (big_endian_at(bytes, at + 4) != 0) ++commits;
  }
  return {salts, commits};
}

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

  const fs::path catalog = catalog_of(source);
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

// Runs waiting together are written in one transaction: a commit per run would make every
// search connection drop the pages it keeps, again and again while a batch is written.
TEST(HeadlessRetrievalAudit, RunsWaitingTogetherAreCommittedAtOnce) {
  vantor::testing::TempHome folder_home;
  const fs::path folder = folder_home.root() / "docs";
  fs::create_directories(folder);
  for (int i = 0; i < 4; ++i) {
    std::ofstream(folder / ("doc-" + std::to_string(i) + ".md")) << "# Note " << i << "\n\nThe contract breach.\n";
  }
  BuiltSource source(folder);
  source.wait_for_build("breach", std::chrono::seconds(60));
  const fs::path catalog = catalog_of(source);
  ASSERT_FALSE(catalog.empty());

  // While this connection holds the write lock the program's audit writer waits, so every
  // run of the searches below is written in one of at most two batches: the one it waits
  // with and the next. A read kept open keeps the log from starting over meanwhile.
  SQLite::Database writer(catalog.string(), SQLite::OPEN_READWRITE);
  writer.exec("PRAGMA busy_timeout = 30000");
  writer.exec("BEGIN IMMEDIATE");
  SQLite::Database reader(catalog.string(), SQLite::OPEN_READONLY);
  reader.exec("BEGIN");
  (void)reader.execAndGet("SELECT COUNT(*) FROM knowledge_retrieval_runs").getInt64();
  const auto before = logged_commits(catalog);

  constexpr int kRuns = 12;
  std::set<std::string> run_ids;
  for (int i = 0; i < kRuns; ++i) {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", "breach"}});
    ASSERT_TRUE(found.contains("ok")) << found;
    run_ids.insert(found["ok"].value("auditRunId", std::string()));
  }
  writer.exec("ROLLBACK");

  SQLite::Database counter(catalog.string(), SQLite::OPEN_READONLY);
  SQLite::Statement stored(counter, "SELECT run_id FROM knowledge_retrieval_runs");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::set<std::string> found; found != run_ids;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the runs were not stored";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found.clear();
    stored.reset();
    while (stored.executeStep()) {
      if (run_ids.contains(stored.getColumn(0).getString())) found.insert(stored.getColumn(0).getString());
    }
  }
  const auto after = logged_commits(catalog);
  const int commits = after.first == before.first ? after.second - before.second : after.second;
  EXPECT_GE(commits, 1);
  EXPECT_LE(commits, 2) << "one commit per run would be " << kRuns;
}

// A stored run holds the answer's own texts, byte for byte: its query profile, plan and
// evidence pack, and per hit, in the answer's order, its ids, path, page, snippet, anchor
// ids and ranking (the scores with the hit's visual fields beside them).
TEST(HeadlessRetrievalAudit, AStoredRunHoldsTheTextsItsAnswerSent) {
  vantor::testing::TempHome folder_home;
  const fs::path folder = folder_home.root() / "docs";
  fs::create_directories(folder);
  for (int i = 0; i < 8; ++i) {
    std::ofstream(folder / ("note-" + std::to_string(i) + ".md"))
        << "# Note \"" << i << "\" \\ 合同\n\nThe contract breach clause " << i
        << " and 违约责任 of each party.\n\nA second paragraph on breach and its remedy.\n";
  }
  BuiltSource source(folder);
  source.wait_for_build("breach", std::chrono::seconds(60));

  struct Sent {
    std::string line;
    Json answer;
  };
  std::vector<Sent> sent;
  int id = 1000;
  for (const auto& [query, mode] : {std::pair{"合同 违约责任 breach", "lexical"}, std::pair{"\"breach\" remedy", "hybrid"},
                                    std::pair{"违约责任", "hybrid"}}) {
    ++id;
    source.child->send_line(dump_compact(Json{
        {"id", id},
        {"command", "ipc_invoke"},
        {"args", {{"channel", "knowledge:grep"}, {"payload", {{"sourceId", source.source_id}, {"query", query},
                                                              {"retrievalMode", mode}, {"limit", 5}}}}}}));
    const std::string marker = "{\"id\":" + std::to_string(id) + ",";
    std::optional<std::string> line;
    while ((line = source.child->read_line(std::chrono::seconds(30))) && !line->starts_with(marker)) {
    }
    ASSERT_TRUE(line) << query;
    Json answer = Json::parse(*line)["ok"];
    ASSERT_FALSE(answer["hits"].empty()) << query;
    sent.push_back({*line, std::move(answer)});
  }
  EXPECT_EQ(source.child->finish(std::chrono::seconds(30)), 0);

  SQLite::Database db(catalog_of(source).string(), SQLite::OPEN_READONLY);
  SQLite::Statement run(db, "SELECT query_profile_json, query_plan_json, evidence_pack_json, total_hits"
                            " FROM knowledge_retrieval_runs WHERE run_id = ?1");
  SQLite::Statement hits(db, "SELECT rank, block_id, document_id, anchor_ids_json, source_path, page, snippet,"
                             " ranking_json FROM knowledge_retrieval_hits WHERE run_id = ?1 ORDER BY rank");
  for (const Sent& one : sent) {
    const Json& answer = one.answer;
    const std::string run_id = answer.value("auditRunId", std::string());
    run.reset();
    run.bind(1, run_id);
    ASSERT_TRUE(run.executeStep()) << run_id;
    // The answer's line carries each text as the run stores it.
    for (const auto& [column, key] : {std::pair{0, "queryProfile"}, std::pair{1, "queryPlan"},
                                      std::pair{2, "evidencePack"}}) {
      const std::string stored = run.getColumn(column).getString();
      EXPECT_EQ(stored, dump_compact(answer[key])) << run_id << " " << key;
      EXPECT_NE(one.line.find("\"" + std::string(key) + "\":" + stored), std::string::npos) << run_id << " " << key;
    }
    EXPECT_EQ(run.getColumn(3).getInt64(), static_cast<std::int64_t>(answer["hits"].size()));
    hits.reset();
    hits.bind(1, run_id);
    std::size_t rank = 0;
    for (; hits.executeStep(); ++rank) {
      ASSERT_LT(rank, answer["hits"].size()) << run_id;
      const Json& hit = answer["hits"][rank];
      EXPECT_EQ(hits.getColumn(0).getInt64(), static_cast<std::int64_t>(rank + 1));
      EXPECT_EQ(hits.getColumn(1).getString(), hit["blockId"]);
      EXPECT_EQ(hits.getColumn(2).getString(), hit["documentId"]);
      EXPECT_EQ(hits.getColumn(3).getString(), dump_compact(hit["anchorIds"]));
      EXPECT_EQ(hits.getColumn(4).getString(), hit["path"]);
      EXPECT_EQ(hits.getColumn(5).isNull() ? Json() : Json(hits.getColumn(5).getInt64()), hit["page"]);
      EXPECT_EQ(hits.getColumn(6).getString(), hit["snippet"]);
      Json ranking = hit["ranking"];
      for (const char* name : {"visualEvidence", "visualSource", "visualSummary"}) ranking[name] = hit[name];
      EXPECT_EQ(hits.getColumn(7).getString(), dump_compact(ranking)) << run_id << " hit " << rank;
    }
    EXPECT_EQ(rank, answer["hits"].size()) << run_id;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index
