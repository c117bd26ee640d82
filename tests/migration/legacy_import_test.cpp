/*
 * Builds small SQLite files in a temporary home and checks how the legacy import picks a database
 * and reads its tables. Detection takes no path, so it has to find the candidates below the home's
 * config folder, and the TempHome must exist before the call. The row tests pass the path of their
 * own file instead. Absent tables and columns count as ordinary input there, while a failing query
 * comes back as an error value.
 */
#include "migration/legacy_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::migration {
namespace {

namespace fs = std::filesystem;

// Opens the file or creates it, so a second call on the same path adds to the tables already
// there; the tie case below relies on that. A failing statement throws and ends the test.
fs::path make_db(const fs::path& path, const std::vector<std::string>& statements) {
  fs::create_directories(path.parent_path());
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  for (const auto& sql : statements) db.exec(sql);
  return path;
}

TEST(LegacyDbDetection, PicksTheCandidateWithTheMostRowsAndTheEarlierOnATie) {
  testing::TempHome home;
  EXPECT_FALSE(detect_best_legacy_db());

  // Existing but empty (or foreign) files never win.
  make_db(home.config() / "quell-march-desktop" / "quellmarch.db",
          {"create table chat_sessions (id text)", "create table other (x)",
           "insert into other values (1)"});
  fs::create_directories(home.config() / "Electron");
  std::ofstream(home.config() / "Electron" / "quellmarch.db") << "not a database";
  // The first file scores 0: chat_sessions is empty and the row in `other` is not counted. The
  // unreadable file is passed over without an error.
  EXPECT_FALSE(detect_best_legacy_db());

  const auto second = make_db(home.config() / "vantor-desktop" / "quellmarch.db",
                              {"create table settings (k)", "insert into settings values ('a')",
                               "create table archive_samples (id)",
                               "insert into archive_samples values ('b')"});
  EXPECT_EQ(detect_best_legacy_db(), second);

  // The same total in an earlier candidate: the earlier one is chosen.
  make_db(home.config() / "quell-march-desktop" / "quellmarch.db",
          {"insert into chat_sessions values ('s')", "create table chat_messages (id)",
           "insert into chat_messages values ('m')"});
  // One session and one message make 2, level with the settings row and the sample of the later
  // candidate.
  EXPECT_EQ(detect_best_legacy_db(), home.config() / "quell-march-desktop" / "quellmarch.db");
}

TEST(LegacyDbRows, BuildsRowObjectsWithFallbacksAndQuotedNames) {
  testing::TempHome home;
  // A doubled quote inside a quoted SQL name stands for one quote, so the table is we"ird. Row b
  // goes in before a, which makes the ascending order visible.
  const auto db = make_db(home.root() / "legacy.db",
                          {R"(create table "we""ird" ("na""me" text, n integer, t integer))",
                           R"(insert into "we""ird" values ('b', null, 7))",
                           R"(insert into "we""ird" values ('a', 3, 8))"});

  auto columns = sqlite_table_columns(db, "we\"ird");
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, (std::set<std::string>{"na\"me", "n", "t"}));
  EXPECT_TRUE(sqlite_table_columns(db, "missing")->empty());
  EXPECT_EQ(sqlite_count(db, "we\"ird"), 2);
  EXPECT_EQ(sqlite_count(db, "missing"), 0);

  using Form = LegacyColumn::Form;
  // The 42 replaces only a stored null: row b gets 42, row a keeps 3. The last entry is an SQL
  // expression used when the table lacks the column, hence the inner quotes.
  const std::vector<LegacyColumn> columns_wanted = {
      {"it's", "na\"me", Form::AsStored, "", "null"},
      {"n", "n", Form::WithDefault, "42", "null"},
      {"t", "t", Form::CastText, "", "null"},
      {"gone", "absent", Form::AsStored, "", "'fallback'"},
  };
  auto ordered = legacy_json_rows(db, "we\"ird", columns_wanted, OrderBy{"na\"me", "asc"});
  ASSERT_TRUE(ordered) << ordered.error();
  EXPECT_EQ(Json(*ordered),
            Json::parse(R"([{"it's":"a","n":3,"t":"8","gone":"fallback"},)"
                        R"({"it's":"b","n":42,"t":"7","gone":"fallback"}])"));

  // An order column the table lacks: no ordering and no error.
  auto unordered = legacy_json_rows(db, "we\"ird", columns_wanted, OrderBy{"nope", "desc"});
  ASSERT_TRUE(unordered);
  // Only the size is checked, since SQL promises no row order without an ordering.
  EXPECT_EQ(unordered->size(), 2u);
  EXPECT_TRUE(legacy_json_rows(db, "missing", columns_wanted)->empty());
}

TEST(LegacyDbRows, BlankOrInvalidJsonRowsAreLeftOutAndSqlErrorsReported) {
  testing::TempHome home;
  const auto db = make_db(home.root() / "legacy.db",
                          {"create table j (v text)", "insert into j values ('  {\"a\":1} ')",
                           "insert into j values ('   ')", "insert into j values ('{oops')"});
  auto rows = run_sqlite_json_lines(db, "select v from j");
  ASSERT_TRUE(rows);
  // Spaces around valid JSON do no harm, and a bad row does not fail the rows beside it.
  EXPECT_EQ(Json(*rows), Json::parse(R"([{"a":1}])"));
  auto broken = run_sqlite_json_lines(db, "select nope from j");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("nope"), std::string::npos);
}

}  // namespace
}  // namespace vantor::migration
