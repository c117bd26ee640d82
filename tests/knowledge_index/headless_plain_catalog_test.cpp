// The catalog a build leaves is a plain SQLite database: the stock sqlite3 shell, which
// knows none of this program's functions, checks it and reads every table and index.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index::plain_catalog {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

// What the shell prints for `sql` on the file, with its exit status.
std::pair<int, std::string> shell(const fs::path& file, const std::string& sql) {
  const fs::path script = file.parent_path().parent_path() / "shell.sql";
  std::ofstream(script) << sql << "\n";
  const std::string command = fmt::format("sqlite3 -readonly '{}' < '{}' 2>&1", file.string(), script.string());
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  return {::pclose(pipe), output};
}

TEST(PlainCatalogHeadless, TheSqliteShellChecksAndReadsTheCatalogABuildLeaves) {
  vantor::testing::TempHome docs_home;
  const fs::path docs = docs_home.root() / "docs";
  fs::create_directories(docs);
  std::ofstream(docs / "a.md") << "# Alpha\n\nThe Contract, signed today.\n";
  std::ofstream(docs / "b.md") << "# 合同\n\n合同法规定的期限\n";
  BuiltSource program(docs);
  ASSERT_FALSE(program.source_id.empty());
  const Json status = program.wait_for_build("signed", std::chrono::seconds(120));
  ASSERT_TRUE(status["lastError"].is_null()) << status;
  ASSERT_EQ(program.child->finish(std::chrono::seconds(30)), 0);

  const fs::path catalog =
      program.home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index" / "knowledge_catalog.sqlite";
  auto [code, text] = shell(catalog, "PRAGMA integrity_check;");
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(text, "ok\n");

  // Every table and view read whole, the generated and virtual ones included.
  std::string every;
  {
    auto [listed, names] = shell(catalog, "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') "
                                          "AND name NOT LIKE 'sqlite_%' ORDER BY name;");
    ASSERT_EQ(listed, 0) << names;
    std::istringstream lines(names);
    for (std::string name; std::getline(lines, name);) every += fmt::format("SELECT count(*) FROM \"{}\";\n", name);
  }
  std::tie(code, text) = shell(catalog, every);
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;

  // The blocks with their normalized text, and both keyword indexes answering.
  std::tie(code, text) = shell(
      catalog,
      "SELECT relative_path, normalized_text FROM knowledge_document_blocks WHERE normalized_text LIKE '%signed%';"
      "SELECT relative_path FROM knowledge_document_blocks_fts WHERE knowledge_document_blocks_fts MATCH 'contract';"
      "SELECT b.relative_path FROM knowledge_document_blocks_trigram t JOIN knowledge_document_blocks b "
      "ON b.rowid = t.rowid WHERE knowledge_document_blocks_trigram MATCH '\"合同法\"';");
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("a.md|the contract signed today"), std::string::npos) << text;
  EXPECT_NE(text.find("\na.md\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nb.md"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantor::knowledge_index::plain_catalog
