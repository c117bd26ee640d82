/*
 * Pins how an item is given its index status and visual text blocks from the knowledge catalog, an
 * SQLite database. Each test builds its own application state in a temporary home, fills the
 * catalog with raw SQL where needed, and then asks for the enriched item or its payload. A blank
 * id and a catalog that cannot be opened still give an item, while a row that cannot be read is an
 * error.
 */
#include "wander/enrichment.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace vantor::wander {
namespace {

struct CatalogFixture {
  // Declared before state because the state's path and workspace are built from it. Members are
  // destroyed in reverse order, so the folder also outlives the state.
  testing::TempHome home;
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   store.active_space_id = "default";
                   return store;
                 }()};

  fs::path catalog_file() { return *knowledge_index::catalog_root(state) / "knowledge_catalog.sqlite"; }

  void exec(const std::string& sql) {
    // Has to come first: the open below is read-write without the create flag, so it fails unless
    // the catalog file already exists.
    EXPECT_TRUE(knowledge_index::schema::ensure_catalog_ready(state));
    SQLite::Database db(catalog_file().string(), SQLite::OPEN_READWRITE, 5000);
    db.exec(sql);
  }
};

// Builds one insert statement. The page goes in without quotes, so a caller can pass "3" for a
// number or "NULL" for no page. The closing semicolon lets several rows be joined into one script.
std::string block_row(std::string source, std::string id, std::string path, std::string page, std::string text,
                      std::string origin, int index) {
  return "INSERT INTO knowledge_document_blocks (source_id, own_block_id, relative_path, page, text, visual_unit_id, "
         "content_origin, block_type, block_index, own_document_id, root_path, own_absolute_path, line_start, line_end, "
         "normalized_text) VALUES ('" +
         source + "','" + id + "','" + path + "'," + page + ",'" + text + "',NULL,'" + origin + "','text'," +
         std::to_string(index) + ",'d','/r','/r/p',1,1,'');";
}

TEST(WanderEnrichment, ItemWithoutIdReadsNoCatalog) {
  CatalogFixture f;
  // The id is blank after trimming, and meta is a string, which is replaced by a fresh object and
  // not merged.
  auto item = enrich_wander_item_for_index(f.state, Json{{"id", "   "}, {"meta", "text"}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ((*item)["readyForWander"], false);
  EXPECT_EQ((*item)["meta"], (Json{{"readyForWander", false},
                                   {"wanderIndexStatus", "not_indexed"},
                                   {"wanderVisualBlocks", Json::array()}}));
  // Nothing here has set up the catalog, so the file would exist only if the lookup had touched
  // it.
  EXPECT_FALSE(fs::exists(f.catalog_file()));
}

TEST(WanderEnrichment, StatusFromVisualUnitsAndBlocks) {
  CatalogFixture f;
  std::string sql;
  // Rows go in against the expected order. b0 to b4 get z.png with pages 10 down to 6, and b5 to
  // b9 get a.png with pages 5 down to 1, so results in insertion order would be noticed.
  for (int i = 0; i < 10; ++i) {
    sql += block_row("many", "b" + std::to_string(i), i < 5 ? "z.png" : "a.png", std::to_string(10 - i),
                     "text " + std::to_string(i), "ocr", i);
  }
  // Neither this blank block nor the parser block after it may appear in the result, although both
  // would sort to the front with a.png and page 1.
  sql += block_row("many", "blank", "a.png", "1", "   ", "ocr", 0);
  sql += block_row("many", "plain", "a.png", "1", "body", "parser", 0);
  sql += block_row("ready", "r1", "r.md", "NULL", "x", "parser", 0);
  // Two sources have mixed units. For "failing", one FAILED unit outweighs a pending one, whatever
  // the letter case; for "busy", pending and processing together give "indexing".
  sql += "INSERT INTO knowledge_visual_units (unit_id, source_id, status, document_id, source_document_id, "
         "relative_path, absolute_path, unit_kind) SELECT column1, column2, column3, 'd', 'd', 'p', '/p', 'image_file' "
         "FROM (VALUES ('u1','ready','indexed'),('u2','failing','FAILED'),"
         "('u3','failing','pending'),('u4','busy','pending'),('u5','busy','processing'));";
  f.exec(sql);

  struct Case {
    std::string id, status;
  };
  for (const Case& c : {Case{"ready", "ready"}, Case{"none", "not_indexed"}, Case{"failing", "failed"},
                        Case{"busy", "indexing"}}) {
    auto payload = load_wander_index_payload(f.state, c.id);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->status, c.status) << c.id;
    // Ready does not follow the status: it is true even for "failed" and "not_indexed".
    EXPECT_TRUE(payload->ready);
  }
  auto many = enrich_wander_item_for_index(f.state, Json{{"id", " many "}, {"title", "x"}});
  ASSERT_TRUE(many) << many.error();
  const Json& blocks = (*many)["meta"]["wanderVisualBlocks"];
  // Ten blocks qualify and six are kept. Sorted by path and then page, a.png gives b9 to b5 for
  // pages 1 to 5, and z.png starts with page 6, which is b4 in the last place.
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0], (Json{{"blockId", "b9"}, {"page", 1}, {"path", "a.png"}, {"text", "text 9"}, {"visualUnitId", nullptr}}));
  EXPECT_EQ(blocks[5]["blockId"], "b4");
  // This source has no visual units at all, so its blocks alone are enough for "ready".
  EXPECT_EQ((*many)["wanderIndexStatus"], "ready");
}

TEST(WanderEnrichment, UnavailableCatalogLetsItemsThroughAndBrokenRowsFail) {
  CatalogFixture f;
  // SQLite cannot open a directory as a database, which makes the catalog unavailable without
  // touching permissions.
  fs::create_directories(f.catalog_file());  // a folder where the database file belongs
  auto item = enrich_wander_item_for_index(f.state, Json{{"id", "x"}});
  ASSERT_TRUE(item) << item.error();
  // An unavailable catalog must not hold items back, so this is true here, unlike for an item
  // without an id.
  EXPECT_EQ((*item)["readyForWander"], true);
  EXPECT_EQ((*item)["meta"]["wanderIndexStatus"], "not_indexed");

  // A second fixture is needed because the first one's catalog path is blocked by the folder.
  CatalogFixture g;
  // SQLite's loose typing lets the text 'two' into page, so the insert succeeds and the trouble
  // appears only when the row is read.
  g.exec("INSERT INTO knowledge_document_blocks (source_id, own_block_id, relative_path, page, text, content_origin, "
         "own_document_id, root_path, own_absolute_path, block_index, line_start, line_end, normalized_text) "
         "VALUES ('s','b','p','two','t','ocr','d','/r','/r/p',0,1,1,'');");
  auto broken = enrich_wander_item_for_index(g.state, Json{{"id", "s"}});
  ASSERT_FALSE(broken);
  // The message has to name the column, so that the broken value can be found.
  EXPECT_NE(broken.error().message().find("page"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace vantor::wander
