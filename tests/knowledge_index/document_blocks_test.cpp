/*
 * Checks how block text is normalized and how document blocks are stored, searched, refilled and
 * listed. The normalization tests compare the quick code with a slow reference built on the
 * utf8proc tables. The table tests each build a fresh CatalogWorld, write records made by block(),
 * then look at the result from several sides: decoded records, plain SQL counts, the SQLite
 * keyword tables and the engine's own search. Two of them put the block table into another form by
 * hand, close the database, and rely on the next opening of the catalog to rewrite it. The tests
 * of filled tables depend on sleeps to fix the order in which concurrent fills end.
 */
#include "knowledge_index/document_blocks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "base/text_helpers.h"
#include "http_utils/text.h"

#include "base/glob.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/catalog_fixture.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/fulltext_index.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

using catalog_testing::CatalogWorld;

TEST(NormalizeText, KeepsTheLettersAndDigitsOfEveryScriptAndBreaksOnEverythingElse) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The rows show the edges of the rule: trailing punctuation leaves no space, full-width letters
  // are lowered but keep their width, the emoji goes, and a combining mark stays inside a word but
  // is dropped after a space. The literal with \xff is split because the letter b would otherwise
  // be read as another hex digit of the escape.
  const Case cases[] = {
      {"Hello, World!", "hello world"},
      {"abc中文def", "abc中文def"},
      {"  合同法 第3条\u3001\u00c9t\u00e9  ", "合同法 第3条 \u00e9t\u00e9"},
      {"\uff21\uff22 \u3042 \ud55c \U0001F600", "\uff41\uff42 \u3042 \ud55c"},
      {"\u041f\u0420\u0418\u0412\u0415\u0422, \u043c\u0438\u0440", "\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
      {"\u0928\u092e\u0938\u094d\u0924\u0947 \u0301x", "\u0928\u092e\u0938\u094d\u0924\u0947 x"},
      {"a\xff" "b", "a b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.input), c.expected) << c.input;
}

// The character-by-character rule, decoded and classified afresh for every character,
// that the quick paths must give exactly.
std::string normalize_by_unicode_tables(std::string_view text) {
  std::string out;
  // A break is only remembered here and written when the next word starts, so a run of separators
  // becomes one space and the text never ends with one. "Hello, World!" passes a comma and a space
  // but gains a single space, and the final mark adds nothing.
  bool pending_space = false;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    // A combining mark counts only while in_word still holds from the character before, which is
    // why this flag must survive from one round to the next. The length is tested first because on
    // a failed decode the code is not a character to classify.
    in_word = length > 0 && (is_unicode_letter_or_number(static_cast<char32_t>(code)) ||
                             (in_word && is_unicode_combining_mark(static_cast<char32_t>(code))));
    if (in_word) {
      // The test for an empty result drops separators at the front of the text: the pending space
      // is cleared without being written.
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      utf8proc_uint8_t lowered[4];
      const auto written = utf8proc_encode_char(utf8proc_tolower(code), lowered);
      out.append(reinterpret_cast<const char*>(lowered), static_cast<std::size_t>(written));
    } else {
      pending_space = true;
    }
    // A failed decode gives a length that is not positive, so the position moves by one byte. That
    // guarantees progress and makes the scan try again right after the bad byte: in "a\xff"
    // followed by b, the b is still found as a word of its own.
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

TEST(NormalizeText, EveryCharacterIsTreatedAsTheUnicodeTablesSay) {
  // Every character of the first two planes, each after a letter and after a space (so
  // marks are seen inside and outside words), plus stray and truncated bytes.
  std::string text;
  for (utf8proc_int32_t code = 1; code < 0x20000; ++code) {
    // Surrogate codes are not characters and have no valid UTF-8 form, so they are left out of the
    // sweep.
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    utf8proc_uint8_t encoded[4];
    const auto written = utf8proc_encode_char(code, encoded);
    // The parity of the code picks what stands before it: even codes follow the letter a, odd ones
    // a space. Code 0x300 therefore continues a word, while 0x301 comes where no word is open.
    text += (code % 2 == 0) ? "a" : " ";
    text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
  }
  // These bytes fail in different ways: \xff never occurs in UTF-8, \xc3 wants a continuation byte
  // but meets y, and \xe4\xb8 is a three-byte character cut off by the end of the text.
  text += "x\xff\xc3y\xe4\xb8";
  EXPECT_EQ(normalize_text(text), normalize_by_unicode_tables(text));
  // The same text serves a second comparison, so the quick lowering is held to the general Unicode
  // one on broken bytes as well.
  EXPECT_EQ(lower_text(text), http_utils::text::unicode_lower(text));
}

// Builds a record whose document id and absolute path follow from the source and the relative
// path: source s and id x give s:x.md and /root/s/x.md. The block id is the bare id, without the
// document id or a number, so it does not follow that scheme. Tests that need a derived block id
// must set it themselves.
DocumentBlockRecord block(const std::string& source, const std::string& id, const std::string& text) {
  DocumentBlockRecord b;
  b.block_id = id;
  b.document_id = source + ":" + id + ".md";
  b.source_id = source;
  b.root_path = "/root/" + source;
  b.relative_path = id + ".md";
  b.absolute_path = b.root_path + "/" + b.relative_path;
  b.block_type = "paragraph";
  b.text = text;
  // Uses the same function the tests compare against, so text and normalized text agree in a
  // record until a test changes one of them. Assigning b.text later does not update this field.
  b.normalized_text = normalize_text(text);
  b.updated_at = "1700000000000";
  return b;
}

// Every field, so a round trip compares the whole record.
auto all_fields(const DocumentBlockRecord& b) {
  // A field missing from this tuple would be lost in storage without a test noticing, so a new
  // record field has to be added here too.
  return std::make_tuple(b.block_id, b.document_id, b.source_id, b.source_name, b.root_path, b.absolute_path,
                         b.relative_path, b.file_extension, b.title, b.language, b.content_origin, b.ocr_confidence,
                         b.visual_unit_id, b.source_document_id, b.evidence_refs_json, b.jurisdiction, b.authority,
                         b.authority_level, b.effective_date, b.expiry_date, b.document_type, b.is_superseded, b.page,
                         b.block_type, b.section_path_json, b.block_index, b.line_start, b.line_end, b.text,
                         b.normalized_text, b.semantic_vector_json, b.updated_at);
}

std::vector<std::string> hit_ids(const Result<std::vector<fulltext_index::FulltextBlockHit>>& hits) {
  std::vector<std::string> ids;
  // An error becomes a one-element list, so a failed search can't pass for an empty one and the
  // message shows up in the failed comparison.
  if (!hits) return {"error: " + hits.error().message()};
  for (const auto& hit : *hits) ids.push_back(hit.block_id);
  // Sorting takes the ranking out of the comparison; callers check which blocks were found, not in
  // what order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(BlockTable, ReplaceReadCountDeleteKeepTableMirrorAndEngineInStep) {
  CatalogWorld world;
  // This record sets the optional fields to values unlike their defaults, while the two plain
  // records beside it leave them alone. The round trip thus covers filled and unfilled columns in
  // one write.
  auto full = block("src-a", "a#0", "Alpha contract terms");
  full.source_name = "Source A";
  full.file_extension = "md";
  full.title = "Alpha";
  full.language = "en";
  full.content_origin = "ocr";
  full.ocr_confidence = 0.75;
  full.visual_unit_id = "unit-1";
  full.source_document_id = "doc-1";
  full.evidence_refs_json = "[\"ev\"]";
  full.jurisdiction = "CN";
  full.authority = "NPC";
  full.authority_level = 1;
  full.effective_date = "2021-01-01";
  full.expiry_date = "2031-01-01";
  full.document_type = "law";
  full.is_superseded = true;
  full.page = 3;
  full.section_path_json = "[\"第一章\"]";
  full.block_index = 7;
  full.line_start = 10;
  full.line_end = 12;
  full.semantic_vector_json = "[0.5]";
  const std::vector<DocumentBlockRecord> blocks = {full, block("src-a", "a#1", "alpha appendix"),
                                                   block("src-b", "b#0", "Beta alpha notes")};
  ASSERT_TRUE(replace_blocks(world.state, blocks));

  for (const auto& expected : blocks) {
    auto read = read_block(world.state, expected.block_id);
    ASSERT_TRUE(read && *read) << expected.block_id;
    EXPECT_EQ(all_fields(**read), all_fields(expected)) << expected.block_id;
  }
  // An unknown id is a successful read without a record, not an error, so the outer result and the
  // inner value are checked separately.
  auto missing = read_block(world.state, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(count_blocks_for_source(world.state, "src-a").value(), 2);
  EXPECT_EQ(count_blocks_for_source(world.state, "unknown").value(), 0);

  // Compares three counts. Equal totals alone would miss a mirror row with the wrong text, and the
  // join alone would miss a surplus mirror row, so both are needed. Titles are compared with IS
  // because NULL = NULL is not true in SQL and untitled blocks would otherwise drop out of the
  // join.
  auto mirror_matches_table = [&] {
    return world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts") ==
               world.count("SELECT COUNT(*) FROM knowledge_document_blocks") &&
           world.count("SELECT COUNT(*) FROM knowledge_document_blocks b JOIN knowledge_document_blocks_fts f"
                       " ON f.block_id = b.block_id AND f.source_id = b.source_id AND f.title IS b.title"
                       " AND f.text = b.text AND f.normalized_text = b.normalized_text"
                       " AND f.relative_path = b.relative_path") ==
               world.count("SELECT COUNT(*) FROM knowledge_document_blocks");
  };
  EXPECT_TRUE(mirror_matches_table());
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "src-a", "alpha", 10)),
            (std::vector<std::string>{"a#0", "a#1"}));

  // Two of the three blocks belong to src-a, so one row must remain, and the same word must still
  // find b#0 in the other source.
  ASSERT_TRUE(delete_blocks_for_source(world.state, "src-a"));
  EXPECT_EQ(count_blocks_for_source(world.state, "src-a").value(), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks"), 1);
  EXPECT_TRUE(mirror_matches_table());
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "src-a", "alpha", 10)), std::vector<std::string>{});
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "src-b", "alpha", 10)),
            std::vector<std::string>{"b#0"});

  // Deleting a source without rows still rebuilds the engine index from the table.
  ASSERT_TRUE(fulltext_index::rebuild_index(world.state, {}));
  ASSERT_TRUE(delete_blocks_for_source(world.state, "no-such-source"));
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "src-b", "alpha", 10)),
            std::vector<std::string>{"b#0"});

  // A replace covers the whole table, so an empty list clears the rows, the mirror and the engine
  // index alike.
  ASSERT_TRUE(replace_blocks(world.state, {}));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"), 0);
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "src-b", "alpha", 10)), std::vector<std::string>{});
}

// The previous release made each block's normalized text from its text when read, by a
// function of its own, so no other reader could use its block table. Such a catalog is
// written anew with the text stored as it is next prepared: its blocks read back alike,
// both keyword indexes answer as before and follow later changes, and the sqlite3 shell
// reads every row.
TEST(BlockTable, ACatalogThatMadeTheNormalizedTextWhenReadGetsItStored) {
  const std::vector<DocumentBlockRecord> blocks = {block("s", "a#0", "Ärger mit dem Vertrag, don't sign!"),
                                                   block("s", "a#1", "合同法规定"), block("t", "b#0", "Other words")};
  // The catalog is first written in its present form and then altered in place, which leaves real
  // keyword indexes over the altered table.
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  {
    // The block table as that release made it, under the same rowids, with its view and
    // triggers; the keyword indexes are left as they are.
    auto db = world.db();
    // The schema keeps the CREATE TABLE statement as text, so the other form can be derived by
    // editing it. The check that follows matters because the edit uses the found position without
    // testing it again.
    std::string made = db.execAndGet("SELECT sql FROM sqlite_schema WHERE name = 'knowledge_document_blocks'")
                           .getString();
    const std::string stored = "normalized_text TEXT NOT NULL";
    ASSERT_NE(made.find(stored), std::string::npos) << made;
    made.insert(made.find(stored) + stored.size(), " GENERATED ALWAYS AS (knowledge_normalized_text(text)) VIRTUAL");
    // The first occurrence of the name in the statement is the table being created, so only that
    // is renamed. Building under a second name lets the rows be copied before the original is
    // dropped.
    made.replace(made.find("knowledge_document_blocks"), std::string("knowledge_document_blocks").size(),
                 "blocks_made");
    std::string columns = "rowid";
    // Hidden columns are generated ones, which SQLite refuses as targets of an INSERT. The
    // normalized text is excluded by name because it is still an ordinary column in the source
    // table but a generated one in the copy.
    SQLite::Statement names(db, "SELECT name FROM pragma_table_xinfo('knowledge_document_blocks') "
                                "WHERE name <> 'normalized_text' AND hidden = 0");
    while (names.executeStep()) columns += ", " + names.getColumn(0).getString();
    names.reset();
    // The triggers and the view name the block table, so they go before it is dropped and renamed:
    // ALTER TABLE reads the schema's views and triggers again and fails on one that points at a
    // missing table.
    db.exec(schema::drop_trigram_triggers_sql());
    db.exec("DROP VIEW knowledge_document_blocks_trigram_source");
    db.exec(made);
    // The rowids are copied along because the keyword indexes are left untouched and find their
    // block rows by rowid. New numbers would tie their entries to the wrong blocks.
    db.exec("INSERT INTO blocks_made (" + columns + ") SELECT " + columns + " FROM knowledge_document_blocks");
    db.exec("DROP TABLE knowledge_document_blocks; ALTER TABLE blocks_made RENAME TO knowledge_document_blocks");
    db.exec("CREATE VIEW knowledge_document_blocks_trigram_source AS SELECT rowid AS block_rowid, "
            "lower(normalized_text) || char(31, 31) AS text, lower(COALESCE(title, '')) || char(31, 31) AS title, "
            "lower(relative_path) || char(31, 31) AS path FROM knowledge_document_blocks");
    db.exec(schema::trigram_triggers_sql());
    // A value of 2 marks a virtual generated column, which proves the altered form is in place
    // before the rewrite is tested. Otherwise the later checks could pass without any rewrite.
    ASSERT_EQ(db.execAndGet("SELECT hidden FROM pragma_table_xinfo('knowledge_document_blocks') "
                            "WHERE name = 'normalized_text'")
                  .getInt(),
              2);
  }
  // The altering connection closed with the scope above, and opening the catalog again is what
  // brings the rewrite. The column must now be an ordinary one, with hidden equal to 0.
  auto db = world.db();
  EXPECT_EQ(db.execAndGet("SELECT hidden FROM pragma_table_xinfo('knowledge_document_blocks') "
                          "WHERE name = 'normalized_text'")
                .getInt(),
            0);
  // A schema entry that still called the function would make the table unreadable to a connection
  // that has not registered it, such as the sqlite3 shell further down.
  EXPECT_EQ(world.text("SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%knowledge_normalized_text%'"), "0");
  for (const auto& expected : blocks) {
    auto read = read_block(world.state, expected.block_id);
    ASSERT_TRUE(read && *read) << expected.block_id;
    EXPECT_EQ(all_fields(**read), all_fields(expected)) << expected.block_id;
  }
  // The apostrophe is a separator, so "don't" is stored as "don t" and don is a word of its own.
  // The column prefix keeps a match in the raw text from satisfying the check.
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks_fts WHERE "
                       "knowledge_document_blocks_fts MATCH 'normalized_text:don'"),
            "a#0");
  // The needle is two characters from the middle of a longer run without spaces, so the answer has
  // to come from a substring search, not from whole words.
  auto substring = substring_candidates_for_source(db, "s", {"同法"}, 10);
  ASSERT_TRUE(substring) << substring.error();
  ASSERT_EQ(substring->size(), 1u);
  EXPECT_EQ((*substring)[0].block_id, "a#1");
  // A plain UPDATE past the program's own writer shows that the triggers still work after the
  // rewrite: the old text must leave the substring index without a refill.
  db.exec("UPDATE knowledge_document_blocks SET text = 'neu', normalized_text = 'neu' WHERE block_id = 'a#1'");
  auto changed = substring_candidates_for_source(db, "s", {"同法"}, 10);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->empty());
  EXPECT_EQ(world.text("PRAGMA integrity_check"), "ok");

  // A reader without this program's functions.
  const std::string shell = "sqlite3 -readonly '" + world.catalog_file().string() +
                            "' \"SELECT block_id, normalized_text FROM knowledge_document_blocks ORDER BY block_id; "
                            "SELECT count(*) FROM knowledge_document_blocks_trigram_source; "
                            "SELECT block_id FROM knowledge_document_blocks_fts WHERE "
                            "knowledge_document_blocks_fts MATCH 'other'\" 2>&1";
  // The shell's error output is merged into this text, so a missing function or table appears in
  // the comparison. If the pipe can't be opened the text stays empty and the last check fails.
  std::string output;
  if (FILE* pipe = ::popen(shell.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  EXPECT_EQ(output, "a#0|" + normalize_text(blocks[0].text) + "\na#1|neu\nb#0|other words\n3\nb#0\n");
}

// The release before stored every block's id, its document's id and its absolute path,
// though nearly all are made from the source id, the path and the block's number. Such a
// catalog is written anew as it is next prepared: each row keeps only the values that are
// not the ones made, every block reads back alike, both keyword indexes still answer, and
// the sqlite3 shell reads the three columns as before.
TEST(BlockTable, ACatalogThatStoredEveryBlocksIdsAndPathsKeepsOnlyTheOnesNotMade) {
  // Gives a block the id that follows from its document and number: s:y.md with 3 becomes
  // s:y.md#3. Records passed through here need no stored block id of their own.
  auto made_ids = [](DocumentBlockRecord b, std::int64_t index) {
    b.block_index = index;
    b.block_id = b.document_id + "#" + std::to_string(index);
    return b;
  };
  DocumentBlockRecord moved = made_ids(block("s", "y", "Beta 合同法规定"), 3);
  // The path no longer follows from the root and the relative path, so this one value has to be
  // stored although the block's ids need not be.
  moved.absolute_path = "/elsewhere/y.md";
  const std::vector<DocumentBlockRecord> blocks = {made_ids(block("s", "x", "Alpha words"), 0), moved,
                                                   block("t", "b#0", "Other words")};
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  // COUNT skips NULL, so the digits tell how many rows hold a value of their own: one block id
  // (b#0), no document id, and one absolute path (/elsewhere/y.md).
  EXPECT_EQ(world.text("SELECT count(own_block_id) || count(own_document_id) || count(own_absolute_path) "
                       "FROM knowledge_document_blocks"),
            "101");
  {
    // The block table as that release made it, under the same rowids.
    auto db = world.db();
    std::string columns;
    // Leaves out the generated columns and those that start with own_, neither of which the other
    // form can take as they are. The underscore is escaped because LIKE would otherwise let it
    // match any character. Names are appended with a leading comma since the list follows three
    // fixed columns in the copy below.
    SQLite::Statement names(db, "SELECT name FROM pragma_table_xinfo('knowledge_document_blocks') "
                                "WHERE hidden = 0 AND name NOT LIKE 'own\\_%' ESCAPE '\\'");
    while (names.executeStep()) columns += ", " + names.getColumn(0).getString();
    names.reset();
    db.exec(schema::drop_trigram_triggers_sql());
    db.exec("DROP VIEW knowledge_document_blocks_trigram_source");
    db.exec("CREATE TABLE blocks_stored (block_id TEXT PRIMARY KEY, document_id TEXT NOT NULL, source_id TEXT NOT NULL, "
            "source_name TEXT NOT NULL DEFAULT '', root_path TEXT NOT NULL, absolute_path TEXT NOT NULL, "
            "relative_path TEXT NOT NULL, file_extension TEXT, title TEXT, language TEXT, content_origin TEXT NOT NULL "
            "DEFAULT 'native', ocr_confidence REAL, jurisdiction TEXT, authority TEXT, authority_level INTEGER, "
            "effective_date TEXT, expiry_date TEXT, document_type TEXT, is_superseded INTEGER NOT NULL DEFAULT 0, "
            "block_index INTEGER NOT NULL, line_start INTEGER NOT NULL, line_end INTEGER NOT NULL, text TEXT NOT NULL, "
            "normalized_text TEXT NOT NULL, semantic_vector_json TEXT NOT NULL DEFAULT '[]', visual_unit_id TEXT, "
            "source_document_id TEXT, evidence_refs_json TEXT NOT NULL DEFAULT '[]', updated_at TEXT NOT NULL DEFAULT "
            "'', page INTEGER, block_type TEXT NOT NULL DEFAULT '', section_path_json TEXT NOT NULL DEFAULT '[]')");
    // The three generated columns are read here as ordinary values and written into real columns,
    // so the copy holds the full ids and paths. The rowid again keeps the keyword indexes valid.
    db.exec("INSERT INTO blocks_stored (rowid, block_id, document_id, absolute_path" + columns +
            ") SELECT rowid, block_id, document_id, absolute_path" + columns + " FROM knowledge_document_blocks");
    db.exec("DROP TABLE knowledge_document_blocks; ALTER TABLE blocks_stored RENAME TO knowledge_document_blocks");
    db.exec("CREATE VIEW knowledge_document_blocks_trigram_source AS SELECT rowid AS block_rowid, "
            "lower(normalized_text) || char(31, 31) AS text, lower(COALESCE(title, '')) || char(31, 31) AS title, "
            "lower(relative_path) || char(31, 31) AS path FROM knowledge_document_blocks");
    db.exec(schema::trigram_triggers_sql());
  }
  // The first read opens the catalog and so meets the altered table; the whole records must come
  // back equal, whether a value is stored or derived.
  for (const auto& expected : blocks) {
    auto read = read_block(world.state, expected.block_id);
    ASSERT_TRUE(read && *read) << expected.block_id;
    EXPECT_EQ(all_fields(**read), all_fields(expected)) << expected.block_id;
  }
  // group_concat skips NULL as COUNT does, so the result names exactly the values that were kept:
  // the rewrite must reach the same sparse form as a fresh write.
  EXPECT_EQ(world.text("SELECT group_concat(own_block_id) || '|' || count(own_document_id) || '|' || "
                       "group_concat(own_absolute_path) FROM knowledge_document_blocks"),
            "b#0|0|/elsewhere/y.md");
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks_fts WHERE "
                       "knowledge_document_blocks_fts MATCH 'other'"),
            "b#0");
  auto db = world.db();
  auto substring = substring_candidates_for_source(db, "s", {"同法"}, 10);
  ASSERT_TRUE(substring) << substring.error();
  ASSERT_EQ(substring->size(), 1u);
  EXPECT_EQ((*substring)[0].block_id, "s:y.md#3");
  EXPECT_EQ(world.text("PRAGMA integrity_check"), "ok");
  // Later writes keep the table in the present form.
  ASSERT_TRUE(replace_blocks(world.state, {made_ids(block("s", "z", "Gamma"), 1)}));
  EXPECT_EQ(world.text("SELECT block_id || ' ' || absolute_path || ' ' || count(own_block_id) FROM "
                       "knowledge_document_blocks"),
            "s:z.md#1 /root/s/z.md 0");

  const std::string shell = "sqlite3 -readonly '" + world.catalog_file().string() +
                            "' \"SELECT block_id, document_id, absolute_path FROM knowledge_document_blocks\" 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(shell.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  EXPECT_EQ(output, "s:z.md#1|s:z.md|/root/s/z.md\n");
}

TEST(BlockTable, RepeatedBlockIdFailsAndKeepsTablesAndEngineIndex) {
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, {block("s", "old", "kept words")}));
  // The repeated id lies within the new set itself, not between the new and the old one, since a
  // replace would remove the old rows anyway. The failure must come before anything of the old
  // state is lost.
  auto failed = replace_blocks(world.state, {block("s", "dup", "new words"), block("s", "dup", "new words")});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("UNIQUE"), std::string::npos) << failed.error();
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks"), "old");
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks_fts"), "old");
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "kept", 5)), std::vector<std::string>{"old"});
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "new", 5)), std::vector<std::string>{});
}

// The scratch files a whole-table replace fills its keyword indexes in go with it, also
// when it fails; one that a killed program left is removed, one of a running program is not.
TEST(BlockTable, AWholeReplaceLeavesNoScratchFilesAndClearsThoseOfDeadPrograms) {
  CatalogWorld world;
  // The folder is listed and written to directly below, and directory_iterator throws when it does
  // not exist, so the catalog is prepared first.
  ASSERT_TRUE(schema::ensure_catalog_ready(world.state));
  const std::filesystem::path folder = *catalog_root(world.state);
  auto scratch_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".scratch")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // Process ids beyond the kernel's largest never run; process 1 always does.
  const std::string dead = "knowledge_catalog.build-2000000000-0.scratch";
  const std::string running = "knowledge_catalog.build-1-0.scratch";
  for (const auto& name : {dead, running}) std::ofstream(folder / name) << "left behind";

  ASSERT_TRUE(replace_blocks(world.state, {block("s", "a", "alpha words"), block("s", "b", "beta words")}));
  // One comparison covers three things: the file of the dead process is gone, the one of process 1
  // remains, and the replace has left none of its own.
  EXPECT_EQ(scratch_files(), std::vector<std::string>{running});
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts WHERE knowledge_document_blocks_fts "
                        "MATCH 'beta'"),
            1);
  // The duplicate id makes this replace fail, which checks that the cleanup also runs on the error
  // path.
  EXPECT_FALSE(replace_blocks(world.state, {block("s", "dup", "x"), block("s", "dup", "x")}));
  EXPECT_EQ(scratch_files(), std::vector<std::string>{running});
}

// The tables filled beside a whole replace are copied in as their fills end, in whatever
// order that is: a table whose fill ends last still lands with the blocks, and a fill that
// fails while the keyword indexes of a large block set are still being made fails the
// replace at once, with its text, leaving the tables and the engine index as they were.
TEST(BlockTable, TablesFilledBesideAReplaceLandInOneCommitInWhateverOrderTheyEnd) {
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, {block("s", "old", "kept words")}));
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 3000; ++i) {
    blocks.push_back(block("s", "b#" + std::to_string(i), "fresh contract words number " + std::to_string(i)));
  }
  // The fill holds a reference to the blocks, so the vector must outlive the replace that runs it.
  // A failed insert is turned into an exception, because that is how a fill reports an error here.
  auto anchors_of = [](const std::vector<DocumentBlockRecord>& of) {
    return WholeTableFill{"knowledge_citation_anchors", [&of](SQLite::Database& scratch) {
                            auto written = citation_anchors::insert_anchor_records(
                                scratch, citation_anchors::build_anchors_for_blocks(of));
                            if (!written) throw std::runtime_error(written.error().message());
                          }};
  };
  // The delay is captured by value, as the fill runs after this lambda has returned. The thrown
  // text has to come back unchanged as the message of the failed replace.
  auto failing = [](std::chrono::milliseconds after) {
    return WholeTableFill{"knowledge_visual_units", [after](SQLite::Database&) {
                            std::this_thread::sleep_for(after);
                            throw std::runtime_error("the visual units could not be cut");
                          }};
  };
  const auto kept_anchors = world.count("SELECT COUNT(*) FROM knowledge_citation_anchors");
  const auto nothing = [](SQLite::Database&) { return Result<void>(); };

  // With no delay the fill fails right at the start; with 150 milliseconds it fails later, while
  // work on the 3000 blocks may be under way. Both must leave the same old state.
  for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(150)}) {
    // The list is moved into the replace, so it is built anew for each delay.
    std::vector<WholeTableFill> tables;
    tables.push_back(anchors_of(blocks));
    tables.push_back(failing(delay));
    auto failed = replace_blocks(world.state, blocks, nothing, std::move(tables));
    ASSERT_FALSE(failed) << delay.count();
    EXPECT_EQ(failed.error().message(), "the visual units could not be cut");
    EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks"), "old");
    EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks_fts"), "old");
    // The anchors' fill in the same list can succeed, yet its rows must not appear, because the
    // failure of one table undoes the whole replace.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), kept_anchors);
    EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "kept", 5)),
              std::vector<std::string>{"old"});
  }

  // The anchors' fill ends well after both keyword indexes of the blocks.
  std::vector<WholeTableFill> tables;
  tables.push_back(anchors_of(blocks));
  // The original fill is copied into the new lambda before the assignment overwrites it, so the
  // wrapper sleeps and then calls the real work rather than itself.
  tables.back().fill = [inner = tables.back().fill](SQLite::Database& scratch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    inner(scratch);
  };
  ASSERT_TRUE(replace_blocks(world.state, blocks, nothing, std::move(tables)));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks"), 3000);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts WHERE knowledge_document_blocks_fts "
                        "MATCH 'number'"),
            3000);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"),
            static_cast<std::int64_t>(citation_anchors::build_anchors_for_blocks(blocks).size()));
  EXPECT_GT(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), 0);
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "kept", 5)), std::vector<std::string>{});
  // The limit equals the number of blocks, so a smaller one would cut the result and fail the
  // check even with a complete index.
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "fresh", 3000)).size(), 3000u);
}

// A fill whose pages outgrow its cache writes them to its scratch file before its commit
// and holds the file locked from then on, as the keyword indexes of tens of thousands of
// documents do. A fill that ends meanwhile is copied in all the same: its copy never
// waits on the file still being written, and never fails with "no such table" when that
// file stays locked for longer than the catalog's busy wait.
TEST(BlockTable, AFillThatEndsWhileAnotherHoldsItsScratchFileLockedIsCopiedIn) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 50; ++i) blocks.push_back(block("s", "b#" + std::to_string(i), "anchor words " + std::to_string(i)));
  std::vector<WholeTableFill> tables;
  tables.push_back(WholeTableFill{"knowledge_visual_units", [](SQLite::Database& scratch) {
                                    // Begins to spill once the keyword indexes of the few blocks are in.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                    // The loop below inserts 64 blobs of 8192 bytes, half a
                                    // mebibyte, against a cache of eight pages. The pages can't
                                    // all stay in memory, which forces them into the scratch file.
                                    scratch.exec("PRAGMA cache_size = 8");
                                    scratch.exec("CREATE TABLE spilled (payload BLOB)");
                                    for (int i = 0; i < 64; ++i) {
                                      scratch.exec("INSERT INTO spilled VALUES (zeroblob(8192))");
                                    }
                                    // Past the next fill's end by more than the catalog's busy wait.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(7500));
                                  }});
  tables.push_back(WholeTableFill{"knowledge_citation_anchors", [&blocks](SQLite::Database& scratch) {
                                    // Started beside the other fill, this one ends after about one
                                    // second, when the other has already spilled and still has
                                    // more than six seconds to sleep. The test needs that overlap:
                                    // shortening the sleeps without keeping their order and
                                    // distance would stop it from testing the lock.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                                    auto written = citation_anchors::insert_anchor_records(
                                        scratch, citation_anchors::build_anchors_for_blocks(blocks));
                                    if (!written) throw std::runtime_error(written.error().message());
                                  }});
  auto replaced = replace_blocks(world.state, blocks, [](SQLite::Database&) { return Result<void>(); }, std::move(tables));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks"), 50);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"),
            static_cast<std::int64_t>(citation_anchors::build_anchors_for_blocks(blocks).size()));
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "s", "anchor", 100)).size(), 50u);
}

TEST(BlockTable, RowsOfTheWrongTypeFailToDecode) {
  CatalogWorld world;
  {
    auto db = world.db();
    db.exec(catalog_testing::block_sql("s", "blob-text", "x"));
    // Column affinity does not convert a BLOB, so the value keeps its type and the decoder meets
    // bytes where it wants text.
    db.exec("UPDATE knowledge_document_blocks SET text = X'41' WHERE block_id = 'blob-text'");
    db.exec(catalog_testing::block_sql("s", "text-index", "x"));
    // The word can't be read as a number, so SQLite keeps it as text even in an integer column.
    db.exec("UPDATE knowledge_document_blocks SET block_index = 'first' WHERE block_id = 'text-index'");
    db.exec(catalog_testing::block_sql("s", "int-confidence", "x"));
    // Here affinity does help: an integer written to a REAL column comes back as a floating-point
    // value, so this row must decode, to 1.0.
    db.exec("UPDATE knowledge_document_blocks SET ocr_confidence = 1 WHERE block_id = 'int-confidence'");
  }
  EXPECT_FALSE(read_block(world.state, "blob-text"));
  EXPECT_FALSE(read_block(world.state, "text-index"));
  auto converted = read_block(world.state, "int-confidence");
  ASSERT_TRUE(converted && *converted);
  EXPECT_EQ((*converted)->ocr_confidence, 1.0);
  // A table that does not decode leaves the engine index as it was.
  EXPECT_FALSE(rebuild_fulltext_from_db(world.state));
}

// The keyword index reads its columns from the block rows; a refill makes it anew from
// them when it has fallen out of step (a block text changed behind it).
TEST(BlockTable, MirrorRefillMakesTheKeywordIndexAnewFromTheBlockRows) {
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, {block("a", "a1", "one"), block("", "e1", "two")}));
  // FTS5 keeps a _content table only when it stores its own copy of the columns; its absence shows
  // that the index relies on the block rows.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'knowledge_document_blocks_fts_content'"), 0);
  // Without a match group_concat gives NULL, which COALESCE turns into an empty text that can be
  // compared.
  auto matching = [&](const std::string& word) {
    return world.text("SELECT COALESCE(group_concat(block_id), '') FROM knowledge_document_blocks_fts WHERE "
                      "knowledge_document_blocks_fts MATCH '" + word + "'");
  };
  EXPECT_EQ(matching("two"), "e1");
  // The row changes but its keyword entries do not, so the index finds nothing for the new word
  // until the refill.
  world.db().exec("UPDATE knowledge_document_blocks SET text = 'three', normalized_text = 'three' WHERE block_id = 'e1'");
  EXPECT_EQ(matching("three"), "");
  const auto rebuilt = rebuild_fts_index(world.state);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(matching("three"), "e1");
  EXPECT_EQ(matching("two"), "");
  EXPECT_EQ(matching("one"), "a1");
  // FTS5 takes this command through an INSERT into its own table and raises an error when the
  // index is inconsistent, so not throwing is the result checked.
  EXPECT_NO_THROW(world.db().exec(
      "INSERT INTO knowledge_document_blocks_fts (knowledge_document_blocks_fts) VALUES ('integrity-check')"));
  EXPECT_EQ(hit_ids(fulltext_index::search_block_ids(world.state, "", "three", 5)), std::vector<std::string>{"e1"});
}

TEST(BlockTable, ListsCanonicalDocumentsByPatternAndFallsBackToBlocks) {
  CatalogWorld world;
  const auto files = world.home.root() / "files";
  std::filesystem::create_directories(files);
  std::ofstream(files / "Guide.md") << "12345";
  {
    auto db = world.db();
    // The document id is made from the relative path, so the paths given here must differ. The
    // values are pasted into the statement, so they must not contain a single quote.
    auto canonical = [&](const std::string& relative, const std::string& absolute) {
      db.exec("INSERT INTO knowledge_canonical_documents (document_id, source_id, absolute_path, relative_path,"
              " file_extension, source_type, content_hash, parser_name, parser_version, title, canonical_json,"
              " updated_at) VALUES ('s:" + relative + "', 's', '" + absolute + "', '" + relative +
              "', 'md', 'file', 'h', 'p', '1', 'T', '{}', '9')");
    };
    // Of the four documents this is the only one whose file exists, with five bytes. The listing
    // takes the size from the disk and gives 0 for a file that is not there.
    canonical("docs/Guide.md", (files / "Guide.md").string());
    canonical("gone.md", (files / "gone.md").string());
    canonical("", "/nowhere");
    canonical("a/b.txt", "/nowhere/b.txt");
    db.exec(catalog_testing::block_sql("s", "only-block", "x"));
  }
  auto all = GlobPattern::compile("**/*").value();
  auto listed = list_documents_for_source(world.state, "s", all, 10);
  ASSERT_TRUE(listed) << listed.error();
  // The four canonical documents come in the order of their relative paths, and the block row is
  // absent because blocks are listed only when no canonical document passes. The name is the last
  // part of the path, so an empty path has an empty name.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].relative_path, "");
  EXPECT_EQ((*listed)[0].name, "");
  EXPECT_EQ((*listed)[1].name, "b.txt");
  EXPECT_EQ((*listed)[2].name, "Guide.md");
  EXPECT_EQ((*listed)[2].size_bytes, 5u);
  EXPECT_EQ((*listed)[2].title, "T");
  EXPECT_EQ((*listed)[3].relative_path, "gone.md");
  EXPECT_EQ((*listed)[3].size_bytes, 0u);

  // The pattern ignores case and also matches below a folder. Both docs/Guide.md and gone.md pass
  // it, so the limit of 1 keeps the first in path order.
  auto md = GlobPattern::compile("*.MD").value();
  auto limited = list_documents_for_source(world.state, "s", md, 1);
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_EQ((*limited)[0].relative_path, "docs/Guide.md");

  // No canonical document passes: the block rows are listed with the same pattern.
  auto blocks_only = GlobPattern::compile("only-*").value();
  auto fallback = list_documents_for_source(world.state, "s", blocks_only, 10);
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_EQ((*fallback)[0].relative_path, "only-block.md");
  // The fallback entry carries an empty update time, unlike the canonical rows, which were written
  // with one.
  EXPECT_EQ((*fallback)[0].updated_at, "");
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
