// A catalog written before block rows were numbered by source (rowids in write order,
// the keyword rows numbered on their own) is brought to the current numbering when the
// program opens it, and then answers every search as before: the same hits of each
// source, in the same order, with the same citations and scores. Likewise a substring
// index in the form earlier programs made it, which is made anew in the background.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"
#include "knowledge_index/earlier_substring_index.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

fs::path catalog_file_under(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") return entry.path();
  }
  return {};
}

void write_folder(const fs::path& folder, const std::string& own_word, int documents) {
  fs::create_directories(folder);
  static const char* const words[] = {"contract", "breach", "party", "notice", "合同", "违约", "责任", "court"};
  for (int index = 0; index < documents; ++index) {
    std::string text = fmt::format("# {} note {}\n\n", own_word, index);
    for (int paragraph = 0; paragraph < 3; ++paragraph) {
      for (int word = 0; word < 10 + (index * 7 + paragraph) % 13; ++word) {
        text += words[(index * 5 + paragraph * 3 + word * word) % std::size(words)];
        text += ' ';
      }
      text += "\n\n";
    }
    std::ofstream(folder / fmt::format("note-{}.md", index), std::ios::binary) << text;
  }
}

// Puts the catalog back the way an older program left it: block rowids from 1 in an order
// that mixes the sources, a keyword index with its own copy of the columns and rows
// numbered apart from their blocks, the substring rows following the blocks, and the
// older index format marker.
void number_as_an_older_program_did(const fs::path& catalog) {
  SQLite::Database db(catalog.string(), SQLite::OPEN_READWRITE, 5000);
  db.exec("BEGIN");
  db.exec(
      "CREATE TEMP TABLE numbers AS SELECT rowid AS old_rowid, row_number() OVER (ORDER BY relative_path DESC, "
      "block_index) AS new_rowid FROM knowledge_document_blocks;"
      "UPDATE knowledge_document_blocks SET rowid = -rowid;"
      "UPDATE knowledge_document_blocks SET rowid = (SELECT new_rowid FROM numbers WHERE old_rowid = "
      "-knowledge_document_blocks.rowid);"
      "DROP TABLE knowledge_document_blocks_fts;"
      "CREATE VIRTUAL TABLE knowledge_document_blocks_fts USING fts5(block_id UNINDEXED, source_id UNINDEXED, "
      "title, text, normalized_text, relative_path, tokenize='unicode61');"
      "INSERT INTO knowledge_document_blocks_fts (block_id, source_id, title, text, normalized_text, relative_path)"
      " SELECT block_id, source_id, title, text, normalized_text, relative_path FROM knowledge_document_blocks"
      " ORDER BY block_id;"
      "DELETE FROM knowledge_document_blocks_trigram;"
      "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) SELECT rowid, "
      "lower(normalized_text) || char(31, 31), lower(COALESCE(title, '')) || char(31, 31), "
      "lower(relative_path) || char(31, 31) FROM knowledge_document_blocks;"
      "UPDATE knowledge_meta SET value = '2' WHERE key = 'index_format_version';");
  db.exec("COMMIT");
  ASSERT_LT(db.execAndGet("SELECT max(rowid) FROM knowledge_document_blocks").getInt64(), 1 << 20);
}

TEST(KnowledgeBlockNumberingHeadless, AnOlderCatalogIsRenumberedOnOpenAndAnswersAsBefore) {
  BuiltSource program(std::nullopt);
  const fs::path first_folder = program.home.root() / "first";
  const fs::path second_folder = program.home.root() / "second";
  write_folder(first_folder, "alpha", 40);
  write_folder(second_folder, "omega", 40);
  std::vector<std::string> sources;
  for (const auto& folder : {first_folder, second_folder}) {
    Json added = program.invoke("knowledge:ingest-document-source",
                                Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}});
    ASSERT_TRUE(added.contains("ok")) << added;
    sources.push_back(added["ok"]["source"].value("id", std::string()));
  }
  for (const auto& [source, word] : {std::pair{sources[0], "alpha"}, std::pair{sources[1], "omega"}}) {
    program.source_id = source;
    program.wait_for_build(word, std::chrono::seconds(120));
  }

  // Words both sources hold, so a source's answer shows whether the other one leaked in.
  auto answers = [&] {
    Json all = Json::object();
    for (const auto& source : sources) {
      for (const char* query : {"contract breach", "违约责任", "\"party notice\"", "alpha", "omega", "nt"}) {
        for (const char* mode : {"lexical", "hybrid"}) {
          Json found = program.invoke("knowledge:grep", Json{{"sourceId", source},
                                                             {"query", query},
                                                             {"retrievalMode", mode},
                                                             {"limit", 15}});
          EXPECT_TRUE(found.contains("ok")) << query << found;
          all[fmt::format("{} {} [{}]", source, query, mode)] = found["ok"]["hits"];
        }
      }
    }
    return all;
  };
  const Json before = answers();
  for (const auto& [key, hits] : before.items()) {
    if (key.find(" omega ") != std::string::npos || key.find(" alpha ") != std::string::npos) continue;
    EXPECT_FALSE(hits.empty()) << key;
  }
  ASSERT_EQ(program.child->finish(), 0);

  const fs::path catalog = catalog_file_under(program.home.root());
  ASSERT_FALSE(catalog.empty());
  number_as_an_older_program_did(catalog);

  program.child.emplace(program.home);
  program.source_id = sources[1];
  program.wait_for_build("omega", std::chrono::seconds(120));
  const Json after = answers();
  for (const auto& [key, hits] : before.items()) EXPECT_EQ(after[key], hits) << key;

  // A file edited afterwards gets its new blocks in its own source's range.
  std::ofstream(first_folder / "note-3.md", std::ios::binary) << "# edited\n\nrenamedword contract breach\n";
  program.source_id = sources[0];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (program.grep("renamedword").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the edited file never became searchable";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Json edited = program.invoke("knowledge:grep", Json{{"sourceId", sources[1]}, {"query", "renamedword"}});
  EXPECT_TRUE(edited["ok"]["hits"].empty()) << edited;
  ASSERT_EQ(program.child->finish(), 0);

  // Every block sits in its source's range, apart from the other source's, and its
  // keyword row carries its rowid; the edited file's blocks are there once.
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY, 5000);
  EXPECT_EQ(db.execAndGet("SELECT count(DISTINCT rowid >> 32) FROM knowledge_document_blocks").getInt(), 2);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM (SELECT source_id FROM knowledge_document_blocks GROUP BY "
                          "source_id HAVING count(DISTINCT rowid >> 32) != 1 OR min(rowid >> 32) = 0)")
                .getInt(),
            0);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM knowledge_document_blocks WHERE text LIKE '%renamedword%'").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM knowledge_document_blocks_fts f JOIN knowledge_document_blocks b"
                          " ON b.block_id = f.block_id WHERE f.rowid = b.rowid")
                .getInt64(),
            db.execAndGet("SELECT count(*) FROM knowledge_document_blocks").getInt64());
}

// Puts the substring index back the way the program before the current index format made
// it: a copy of its columns with their positions and sizes, triggers that remove its rows
// by rowid, and that format's marker.
void substring_index_as_an_earlier_program_made(const fs::path& catalog) {
  SQLite::Database db(catalog.string(), SQLite::OPEN_READWRITE, 5000);
  db.exec("BEGIN");
  db.exec(kEarlierSubstringIndexSql);
  db.exec(
      "DROP VIEW IF EXISTS knowledge_document_blocks_trigram_source;"
      "UPDATE knowledge_meta SET value = '3' WHERE key = 'index_format_version';");
  db.exec("COMMIT");
}

bool keeps_a_copy_of_its_columns(const fs::path& catalog) {
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY, 5000);
  return db.execAndGet("SELECT count(*) FROM sqlite_schema WHERE name = 'knowledge_document_blocks_trigram_content'")
             .getInt() != 0;
}

// The earlier form answers at once; the background rebuild the format marker asks for
// makes it anew in the current form, which answers the same and follows later edits.
TEST(KnowledgeBlockNumberingHeadless, AnEarlierSubstringIndexIsMadeAnewInTheBackgroundAndAnswersAsBefore) {
  BuiltSource program(std::nullopt);
  const fs::path folder = program.home.root() / "notes";
  write_folder(folder, "alpha", 60);
  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  program.source_id = added["ok"]["source"].value("id", std::string());
  program.wait_for_build("alpha", std::chrono::seconds(120));
  auto answers = [&] {
    Json all = Json::object();
    for (const char* query : {"contract breach", "违约责任", "\"party notice\"", "nt", "ntra", "违约", "ote 1"}) {
      for (const char* mode : {"lexical", "hybrid"}) {
        Json found = program.invoke("knowledge:grep", Json{{"sourceId", program.source_id},
                                                           {"query", query},
                                                           {"retrievalMode", mode},
                                                           {"limit", 15}});
        EXPECT_TRUE(found.contains("ok")) << query << found;
        EXPECT_FALSE(found["ok"]["hits"].empty()) << query << " " << mode;
        all[fmt::format("{} [{}]", query, mode)] = found["ok"]["hits"];
      }
    }
    return all;
  };
  const Json before = answers();
  ASSERT_EQ(program.child->finish(), 0);
  const fs::path catalog = catalog_file_under(program.home.root());
  ASSERT_FALSE(catalog.empty());
  EXPECT_FALSE(keeps_a_copy_of_its_columns(catalog));
  substring_index_as_an_earlier_program_made(catalog);
  ASSERT_TRUE(keeps_a_copy_of_its_columns(catalog));

  program.child.emplace(program.home);
  program.wait_for_build("alpha", std::chrono::seconds(120));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (keeps_a_copy_of_its_columns(catalog)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the substring index was never made anew";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const Json after = answers();
  for (const auto& [key, hits] : before.items()) EXPECT_EQ(after[key], hits) << key;

  std::ofstream(folder / "note-3.md", std::ios::binary) << "# edited\n\nrenamedword contract breach\n";
  const auto edited = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (program.grep("enamedwor").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), edited) << "the edited file never became searchable";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(program.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
