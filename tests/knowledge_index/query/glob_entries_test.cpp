/*
 * Checks the JSON entries of a glob answer, made either from an indexed document or from a file
 * found on disk. Both forms share five keys; the indexed one adds title and language, and its time
 * is text instead of milliseconds. The builders are called on hand-filled structs, and a closing
 * execute_glob run covers an answer without matches.
 */
#include "knowledge_index/query/glob_entries.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "knowledge_world.h"
#include "knowledge_index/query/knowledge_search.h"

namespace vantor::knowledge_index::query {
namespace {

using knowledge_index::document_blocks::IndexedKnowledgeDocument;

// Too large for a signed 64-bit integer and not exact in a double, so a detour through either type
// would change it.
constexpr std::uint64_t kHugeSize = std::numeric_limits<std::uint64_t>::max();

TEST(KnowledgeGlobEntries, IndexedDocumentKeepsItsValuesAndNullsWhatIsAbsent) {
  IndexedKnowledgeDocument bare;
  bare.relative_path = " Docs/Read Me ";
  bare.absolute_path = "/not/listed";
  bare.name = " Read Me ";
  bare.updated_at = "2024-01-02T03:04:05Z";
  const Json entry = indexed_document_glob_entry(bare);
  // Comparing the whole object also shows that absolute_path is not exposed, that spaces in name
  // and path survive, and that an unset size is 0 while absent texts are null.
  ASSERT_EQ(entry, (Json{{"extension", nullptr},
                         {"language", nullptr},
                         {"name", " Read Me "},
                         {"path", " Docs/Read Me "},
                         {"sizeBytes", 0},
                         {"title", nullptr},
                         {"updatedAt", "2024-01-02T03:04:05Z"}}));
  EXPECT_EQ(entry.begin().key(), "extension");
  EXPECT_EQ(std::prev(entry.end()).key(), "updatedAt");

  IndexedKnowledgeDocument full = bare;
  full.file_extension = "MD";
  full.title = "Read me";
  full.language = "zh";
  full.size_bytes = kHugeSize;
  const Json filled = indexed_document_glob_entry(full);
  EXPECT_EQ(filled["extension"], "MD");
  EXPECT_EQ(filled["title"], "Read me");
  EXPECT_EQ(filled["language"], "zh");
  EXPECT_EQ(filled["sizeBytes"].get<std::uint64_t>(), kHugeSize);
  EXPECT_TRUE(filled["sizeBytes"].is_number_unsigned());
  // The printed digits matter too, since a floating-point value would be written differently.
  EXPECT_NE(filled.dump().find("18446744073709551615"), std::string::npos);
}

TEST(KnowledgeGlobEntries, WalkedFileHasMillisecondsAndNoTitleOrLanguage) {
  MatchedFile file;
  file.absolute_path = "/not/listed";
  file.relative_path = "a/.env";
  file.name = ".env";
  file.size_bytes = kHugeSize;
  file.updated_at_ms = 0;  // unreadable or before 1970
  const Json entry = matched_file_glob_entry(file);
  // Title and language are left out here, not set to null as for a bare indexed document.
  ASSERT_EQ(entry.size(), 5u);
  EXPECT_EQ(entry["extension"], nullptr);
  EXPECT_EQ(entry["name"], ".env");
  EXPECT_EQ(entry["path"], "a/.env");
  EXPECT_EQ(entry["sizeBytes"].get<std::uint64_t>(), kHugeSize);
  EXPECT_TRUE(entry["updatedAt"].is_number_integer());
  EXPECT_EQ(entry["updatedAt"], 0);
  EXPECT_EQ(entry.begin().key(), "extension");
  EXPECT_EQ(std::prev(entry.end()).key(), "updatedAt");

  // The extension is copied from the struct, not worked out from the name: the same ".env" gave
  // null above.
  file.extension = "env";
  file.updated_at_ms = 1'700'000'000'123;
  const Json dated = matched_file_glob_entry(file);
  EXPECT_EQ(dated["extension"], "env");
  EXPECT_EQ(dated["updatedAt"].get<std::int64_t>(), 1'700'000'000'123);
}

TEST(KnowledgeGlobEntries, NothingMatchedGivesAnEmptyList) {
  testing_world::KnowledgeWorld world;
  testing_world::write_file(world.workspace() / "knowledge" / "a.md", "a\n");
  auto listed = execute_glob(world.state, std::nullopt, read_knowledge_search_request(Json{{"pattern", "*.pdf"}}));
  ASSERT_TRUE(listed) << listed.error();
  // No match is a success with an empty array, so callers can loop over files without testing for
  // null.
  EXPECT_EQ((*listed)["files"], Json::array());
  EXPECT_EQ((*listed)["totalMatches"], 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::query
