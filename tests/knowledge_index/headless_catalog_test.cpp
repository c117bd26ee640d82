/*
 * Fills a small catalog database by hand and checks what a separate child process answers when
 * asked for list pages and the index status. The state file, the schema and the rows are laid down
 * in that order, and the child starts only afterwards, so it answers from what it finds on disk.
 * Of the five items, four are in the active space; the fifth, in another space, must stay out of
 * pages and counts.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_fixture.h"
#include "support/headless_child.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;

using catalog_testing::block_sql;
using catalog_testing::item_sql;

TEST(KnowledgeCatalogHeadless, ListPageAndIndexStatusOnAFixtureCatalog) {
  vantor::testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace.string()}}},
                                    {"activeSpaceId", "space-a"}}
                                   .dump();

  // The same workspace, seen in-process, to lay down the fixture catalog.
  {
    AppState state{state_file, [&] {
                     store::AppStore store;
                     store.settings = Json{{"workspace_dir", workspace.string()}};
                     store.active_space_id = "space-a";
                     return store;
                   }()};
    ASSERT_TRUE(schema::ensure_catalog_ready(state));
    // Opened without the create flag, so the schema call above must already have made the file.
    SQLite::Database db((*catalog_root(state) / "knowledge_catalog.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec(item_sql("n1", "note", "50% off", "03") + item_sql("n2", "note", "500 off", "02") +
            item_sql("n3", "note", "plain", "01") + item_sql("v1", "video", "clip", "04") +
            item_sql("x", "note", "other space", "09", "space-b") + block_sql("n1", "b1", "body"));
  }

  vantor::testing::HeadlessChild child(home);
  Json first = child.request(1, "knowledge_list_page", Json{{"payload", {{"kind", "note"}, {"limit", 2}}}});
  ASSERT_TRUE(first.contains("ok")) << first;
  // The notes n1, n2 and n3 make 3; kindCounts ignores the kind filter and still reports the one
  // video.
  EXPECT_EQ(first["ok"]["total"], 3);
  EXPECT_EQ(first["ok"]["nextCursor"], "2");
  EXPECT_EQ(first["ok"]["kindCounts"], (Json{{"note", 3}, {"video", 1}}));
  ASSERT_EQ(first["ok"]["items"].size(), 2u);
  // Rows come by falling fourth argument of item_sql, "03" before "02". Of these two only n1 has a
  // block, hence "ready" against "not_indexed".
  EXPECT_EQ(first["ok"]["items"][0]["itemId"], "n1");
  EXPECT_EQ(first["ok"]["items"][0]["wanderIndexStatus"], "ready");
  EXPECT_EQ(first["ok"]["items"][1]["wanderIndexStatus"], "not_indexed");

  Json rest = child.request(2, "knowledge_list_page",
                            Json{{"payload", {{"kind", "note"}, {"limit", 2}, {"cursor", "2"}}}});
  ASSERT_TRUE(rest.contains("ok")) << rest;
  EXPECT_EQ(rest["ok"]["nextCursor"], nullptr);
  ASSERT_EQ(rest["ok"]["items"].size(), 1u);
  EXPECT_EQ(rest["ok"]["items"][0]["itemId"], "n3");

  // "%" is searched as itself, not as a wildcard.
  Json percent = child.request(3, "knowledge_list_page", Json{{"payload", {{"query", "0%"}, {"limit", 10}}}});
  ASSERT_TRUE(percent.contains("ok")) << percent;
  // "50% off" contains "0%"; with the sign as a wildcard "500 off" would match too and the total
  // would be 2.
  EXPECT_EQ(percent["ok"]["total"], 1);
  EXPECT_EQ(percent["ok"]["items"][0]["itemId"], "n1");

  Json status = child.request(4, "knowledge_get_index_status");
  ASSERT_TRUE(status.contains("ok")) << status;
  // Counts n1, n2, n3 and v1, although only n1 has a block.
  EXPECT_EQ(status["ok"]["indexedCount"], 4);
  EXPECT_EQ(status["ok"]["visualIndex"]["totalUnits"], 0);
  EXPECT_EQ(status["ok"]["failedCount"], 0);
  EXPECT_EQ(status["ok"]["lastIndexedAt"], nullptr);
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
