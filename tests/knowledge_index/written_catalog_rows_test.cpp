// A fixed folder built through the program leaves exactly the catalog rows recorded beside
// this file: every table the build writes (catalog items and files, parsed documents,
// blocks with their rowids, both keyword indexes down to their stored segments, citation
// anchors, the schema's statements), with what differs from run to run (the scratch
// folder, the source id made from the time it was added, times) put in words. How the
// build writes may change; what it leaves may not.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <zstd.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace catalog_rows_guard {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

// Enough text that both keyword indexes flush and merge segments while they are filled.
constexpr int kDocuments = 320;

fs::path recorded_rows_path() {
  fs::path here = fs::path(__FILE__).parent_path();
  if (here.is_relative()) here = fs::path(vantor::testing::vantor_binary_path()).parent_path().parent_path() / here;
  return here / "recorded_catalog_rows.json";
}

std::string document_text(int index) {
  static const char* const words[] = {"合同", "违约", "责任", "条款", "付款", "交付", "争议", "解决",
                                      "contract", "breach", "party", "notice", "payment", "term",
                                      "clause", "delivery", "court", "liability", "damages", "law"};
  std::string text = fmt::format("# Document {}\n\n", index);
  unsigned seed = static_cast<unsigned>(index) * 7919u + 1u;
  int paragraph = 0;
  while (text.size() < 2400) {
    text += fmt::format("Paragraph {} of doc{}: ", paragraph++, index);
    for (int word = 0; word < 50; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += (seed >> 24) % 7 == 0 ? "，" : " ";
    }
    text += "\n\n";
  }
  return text;
}

struct Digest {
  std::uint64_t value = 1469598103934665603ull;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      value ^= c;
      value *= 1099511628211ull;
    }
    add_separator();
  }
  void add_separator() {
    value ^= 0xff;
    value *= 1099511628211ull;
  }
};

class Portable {
 public:
  Portable(std::string folders, std::string home, std::string source_id)
      : folders_(std::move(folders)), home_(std::move(home)), source_id_(std::move(source_id)) {}

  std::string text(std::string value) const {
    for (const auto& [varying, stand_in] :
         {std::pair{folders_, "<folders>"}, std::pair{home_, "<home>"}, std::pair{source_id_, "<source>"}}) {
      for (std::size_t at = value.find(varying); at != std::string::npos; at = value.find(varying, at)) {
        value.replace(at, varying.size(), stand_in);
      }
    }
    static const std::regex time(R"(1[0-9]{12})");
    return std::regex_replace(value, time, "<time>");
  }

 private:
  std::string folders_;
  std::string home_;
  std::string source_id_;
};

// The text a blob holding one zstd frame of known size unpacks to, nothing for another blob.
std::optional<std::string> zstd_frame_text(const SQLite::Column& value) {
  const auto size = ZSTD_getFrameContentSize(value.getBlob(), static_cast<std::size_t>(value.getBytes()));
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  const auto read = ZSTD_decompress(text.data(), text.size(), value.getBlob(), static_cast<std::size_t>(value.getBytes()));
  if (ZSTD_isError(read) || read != text.size()) return std::nullopt;
  return text;
}

// Every row of `table` with each value's storage class, in rowid order (key order for a
// table without rowids).
Json table_rows(SQLite::Database& db, const std::string& table, bool has_rowid, const Portable& portable) {
  SQLite::Statement query(db, has_rowid ? fmt::format("SELECT rowid, * FROM \"{}\" ORDER BY rowid", table)
                                        : fmt::format("SELECT * FROM \"{}\" ORDER BY 1, 2", table));
  Digest digest;
  int rows = 0;
  while (query.executeStep()) {
    ++rows;
    for (int column = 0; column < query.getColumnCount(); ++column) {
      const auto value = query.getColumn(column);
      const std::string name = query.getColumnName(column);
      std::string shown;
      if (value.isNull()) {
        shown = "N";
      } else if (value.isInteger()) {
        shown = name == "mtime_ms" ? "I<time>" : "I" + portable.text(std::to_string(value.getInt64()));
      } else if (value.isFloat()) {
        shown = fmt::format("F{:.17g}", value.getDouble());
      } else if (value.isText()) {
        shown = "T" + portable.text(value.getString());
      } else if (const auto unpacked = zstd_frame_text(value)) {
        // A compressed text (a parsed document) is compared as its text.
        shown = "Z" + portable.text(*unpacked);
      } else {
        shown = "B" + std::string(static_cast<const char*>(value.getBlob()), value.getBytes());
      }
      digest.add(shown);
    }
    digest.add_separator();
  }
  return Json{{"rows", rows}, {"digest", fmt::format("{:016x}", digest.value)}};
}

// What the build leaves: the schema's statements and the rows of every table but those a
// search writes.
Json catalog_rows(const fs::path& catalog, const Portable& portable) {
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY, 5000);
  Json all = Json::object();
  SQLite::Statement schema(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  Digest statements;
  std::vector<std::pair<std::string, bool>> tables;
  while (schema.executeStep()) {
    const std::string type = schema.getColumn(0).getString();
    const std::string name = schema.getColumn(1).getString();
    const std::string sql = schema.getColumn(2).isNull() ? "" : schema.getColumn(2).getString();
    statements.add(type + " " + name + " " + sql);
    if (type != "table" || name.starts_with("knowledge_retrieval_") || name.starts_with("sqlite_")) continue;
    tables.emplace_back(name, sql.find("WITHOUT ROWID") == std::string::npos);
  }
  all["schema"] = fmt::format("{:016x}", statements.value);
  for (const auto& [name, has_rowid] : tables) all[name] = table_rows(db, name, has_rowid, portable);
  return all;
}

// The folder built by a program that then ends normally, or is killed the moment its
// build is done: the catalog holds the rows the build wrote either way.
Json rows_of_a_build(bool killed) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < kDocuments; ++index) {
    std::ofstream(docs / fmt::format("doc-{:03}.md", index), std::ios::binary) << document_text(index);
  }
  BuiltSource source(docs);
  EXPECT_FALSE(source.source_id.empty());
  source.wait_for_build(fmt::format("doc{}", kDocuments - 1), std::chrono::seconds(180));
  if (killed) {
    ::kill(source.child->pid(), SIGKILL);
    source.child->finish();
  } else {
    EXPECT_EQ(source.child->finish(), 0);
  }
  fs::path catalog;
  for (const auto& entry : fs::recursive_directory_iterator(source.home.root() / "ws")) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") catalog = entry.path();
  }
  if (catalog.empty()) {
    ADD_FAILURE() << "no catalog";
    return Json::object();
  }
  {
    SQLite::Database db(catalog.string(), SQLite::OPEN_READWRITE, 5000);
    for (const char* table : {"knowledge_document_blocks_fts", "knowledge_document_blocks_trigram"}) {
      EXPECT_NO_THROW(db.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('integrity-check')", table))) << table;
    }
  }
  return catalog_rows(catalog, Portable(scratch.root().string(), source.home.root().string(), source.source_id));
}

TEST(KnowledgeCatalogRowsHeadless, AFixedFolderLeavesTheRecordedRowsInEveryTableTheBuildWrites) {
  const Json rows = rows_of_a_build(false);
  ASSERT_TRUE(rows.contains("knowledge_document_blocks"));
  ASSERT_GT(rows["knowledge_document_blocks"]["rows"].get<int>(), kDocuments);

  const fs::path recorded_file = recorded_rows_path();
  if (std::getenv("VANTOR_RECORD_CATALOG_ROWS")) {
    std::ofstream(recorded_file, std::ios::binary) << rows.dump(2) << "\n";
    GTEST_SKIP() << "recorded " << recorded_file;
  }
  std::ifstream in(recorded_file, std::ios::binary);
  ASSERT_TRUE(in) << "no recorded rows at " << recorded_file;
  std::stringstream recorded_text;
  recorded_text << in.rdbuf();
  const Json recorded = Json::parse(recorded_text.str());
  for (const bool killed : {false, true}) {
    const Json found = killed ? rows_of_a_build(true) : rows;
    for (const auto& [table, expected] : recorded.items()) {
      ASSERT_TRUE(found.contains(table)) << table << (killed ? " after a kill" : "");
      EXPECT_EQ(found[table], expected) << table << (killed ? " after a kill" : "");
    }
    EXPECT_EQ(found.size(), recorded.size());
  }
}

}  // namespace
}  // namespace catalog_rows_guard
}  // namespace vantor::knowledge_index
