/*
 * Runs the catalog's list_page against rows inserted as raw SQL, and checks paging, filtering,
 * index status and where a search hit lies. Each test builds its own CatalogWorld, fills it
 * through exec with one concatenated script, then asks for pages through world.state. No rows are
 * shared between tests, so ids can repeat from one test to the next. Expected orders follow from
 * the numeric text given to item_sql, where the highest comes first unless a sort says otherwise.
 */
#include "knowledge_index/catalog.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"

namespace vantor::knowledge_index::catalog {
namespace {

using catalog_testing::block_sql;
using catalog_testing::CatalogWorld;
using catalog_testing::item_sql;
using catalog_testing::unit_sql;

// Joins the item ids with commas so that one string comparison checks membership and order
// together; an empty page gives an empty string.
std::string ids(const KnowledgeCatalogPage& page) {
  std::string joined;
  for (const auto& item : page.items) joined += (joined.empty() ? "" : ",") + item.item_id;
  return joined;
}

TEST(CatalogPages, EmptyCatalog) {
  CatalogWorld world;
  auto page = list_page(world.state, std::nullopt, 10, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  // An empty catalog still writes every key: nextCursor is an explicit null and kindCounts an
  // empty object, not a missing one.
  EXPECT_EQ(page->to_json(), (Json{{"items", Json::array()}, {"nextCursor", nullptr}, {"total", 0},
                                   {"kindCounts", Json::object()}}));
}

TEST(CatalogPages, CursorLimitKindSearchAndSort) {
  CatalogWorld world;
  std::string sql;
  // The notes get 10 to 14, so newest first reads n4 down to n0, ahead of all the other rows of
  // this space.
  for (int i = 0; i < 5; ++i) sql += item_sql("n" + std::to_string(i), "note", "note " + std::to_string(i), std::to_string(10 + i));
  sql += item_sql("v1", "video", "beta", "01") + item_sql("v2", "video", "Alpha", "02");
  // These rows exist for the literal-search cases: if "%" were a wildcard, "100%" would also find
  // "1000 cotton", and "_" would let "a_b" find "axb". The kind "All" differs from the filter word
  // "all" only in case.
  sql += item_sql("pct", "All", "100% cotton", "03") + item_sql("plain", "doc", "1000 cotton", "04");
  sql += item_sql("under", "doc", "a_b", "05") + item_sql("axb", "doc", "axb", "06");
  // This row has the highest number but lies in another space, so it must not lead a page or enter
  // any count.
  sql += item_sql("foreign", "note", "note elsewhere", "99", "space-b");
  world.db().exec(sql);

  struct Case {
    std::string name;
    std::optional<std::string> cursor;
    std::uint64_t limit;
    std::optional<std::string> kind, search, sort;
    std::string ids;
    // The offset of the next page as decimal text, or nullopt once the page reaches the total:
    // cursor 3 with limit 2 ends at 5 of 5 notes, so nothing follows.
    std::optional<std::string> next;
    // Counts the rows that pass the kind and search filters over all pages, not the rows on this
    // page.
    std::int64_t total;
  };
  // Cursors are forgiving: " +2 " reads as offset 2, while "abc" and "-3" start from the
  // beginning. The filter " all " is trimmed and means no filter, giving 5 + 2 + 1 + 3 = 11, but
  // "All" selects only the kind spelled that way. A blank search filters nothing.
  for (const Case& c : {
           Case{"limit 0 gives one", std::nullopt, 0, "note", std::nullopt, std::nullopt, "n4", "1", 5},
           Case{"limit above 200", std::nullopt, 1000, "note", std::nullopt, std::nullopt, "n4,n3,n2,n1,n0",
                std::nullopt, 5},
           Case{"padded cursor", " +2 ", 2, "note", std::nullopt, std::nullopt, "n2,n1", "4", 5},
           Case{"page ending at total", "3", 2, "note", std::nullopt, std::nullopt, "n1,n0", std::nullopt, 5},
           Case{"letters cursor", "abc", 1, "note", std::nullopt, std::nullopt, "n4", "1", 5},
           Case{"negative cursor", "-3", 1, "note", std::nullopt, std::nullopt, "n4", "1", 5},
           Case{"all kinds", std::nullopt, 3, " all ", std::nullopt, std::nullopt, "n4,n3,n2", "3", 11},
           Case{"kind text is exact", std::nullopt, 5, "All", std::nullopt, std::nullopt, "pct", std::nullopt, 1},
           Case{"percent is literal", std::nullopt, 5, std::nullopt, "100%", std::nullopt, "pct", std::nullopt, 1},
           Case{"underscore is literal", std::nullopt, 5, std::nullopt, "A_B", std::nullopt, "under",
                std::nullopt, 1},
           Case{"blank search", std::nullopt, 1, "video", "   ", std::nullopt, "v2", "1", 2},
           Case{"title sort", std::nullopt, 5, "video", std::nullopt, "title-asc", "v2,v1", std::nullopt, 2},
           Case{"sort is case-sensitive", std::nullopt, 5, "video", std::nullopt, "TITLE-ASC", "v2,v1",
                std::nullopt, 2},
           Case{"sort is untrimmed", std::nullopt, 5, "video", std::nullopt, "title-asc ", "v2,v1", std::nullopt,
                2},
           Case{"created sort", std::nullopt, 5, "video", std::nullopt, "created-desc", "v2,v1", std::nullopt, 2},
       }) {
    auto page = list_page(world.state, c.cursor, c.limit, c.kind, c.search, c.sort);
    ASSERT_TRUE(page) << c.name << ": " << page.error();
    EXPECT_EQ(ids(*page), c.ids) << c.name;
    EXPECT_EQ(page->next_cursor, c.next) << c.name;
    EXPECT_EQ(page->total, c.total) << c.name;
    // The counts per kind are the same for every case because neither the filters nor the cursor
    // narrow them; they cover the whole space.
    EXPECT_EQ(page->kind_counts,
              (std::map<std::string, std::int64_t>{{"All", 1}, {"doc", 3}, {"note", 5}, {"video", 2}}))
        << c.name;
  }
  auto titles = list_page(world.state, std::nullopt, 5, "video", std::nullopt, "title-asc");
  EXPECT_EQ(titles->items[0].title, "Alpha");
}

TEST(CatalogPages, WanderStatusFromBlocksAndVisualUnits) {
  CatalogWorld world;
  std::string sql;
  for (const char* id : {"none", "ready", "failed", "meta", "busy"}) sql += item_sql(id, "doc", id, "1");
  // Unit states are matched without regard to case: "INDEXED" beside a block makes the item ready.
  sql += block_sql("ready", "r1", "x") + unit_sql("ready", "ru", "INDEXED");
  // One failed unit decides the status, even though the item also has a text block and a unit
  // still pending.
  sql += block_sql("failed", "f1", "x") + unit_sql("failed", "fu", "Failed") + unit_sql("failed", "fp", "pending");
  // A unit holding only metadata counts as failed, whereas a lone pending unit, as in "busy",
  // reads as indexing.
  sql += unit_sql("meta", "mu", "metadata_only");
  sql += unit_sql("busy", "bu", "pending");
  world.db().exec(sql);
  auto page = list_page(world.state, std::nullopt, 50, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  std::map<std::string, std::string> statuses;
  for (const auto& item : page->items) {
    EXPECT_TRUE(item.ready_for_wander);
    statuses[item.item_id] = *item.wander_index_status;
    // Without a search there is no hit to locate, so the visual search fields stay unset.
    EXPECT_FALSE(item.visual_search_path) << item.item_id;
  }
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"busy", "indexing"}, {"failed", "failed"},
                                                           {"meta", "failed"}, {"none", "not_indexed"},
                                                           {"ready", "ready"}}));
}

TEST(CatalogPages, SearchFindsWhereInsideTheItemTheTextIs) {
  CatalogWorld world;
  // With white space collapsed this is 6 + 60 * 5 = 306 characters, long enough to show the
  // summary being cut at 180.
  std::string long_text = "needle";
  for (int i = 0; i < 60; ++i) long_text += "  word\n";
  std::string sql = item_sql("title-only", "doc", "needle in title", "5") + item_sql("text", "doc", "t", "4") +
                    item_sql("visual", "doc", "v", "3") + item_sql("unit-only", "doc", "u", "2") +
                    item_sql("bare-unit", "doc", "b", "1");
  // Both blocks match, and the later one is inserted first, so choosing "t-first" shows that
  // position 1 beats position 5 regardless of insertion order.
  sql += block_sql("text", "t-late", "needle later", "native", "NULL", 5) +
         block_sql("text", "t-first", long_text, "native", "NULL", 1, "7");
  // The plain block matches at position 0, yet the model's block at position 9 is preferred
  // because it leads to unit "vu". The unit's short summary is blank, so its title is shown
  // instead.
  sql += unit_sql("visual", "vu", "indexed", R"({"summary":{"short":"  ","title":"Chart of needles"}})") +
         block_sql("visual", "v-plain", "needle plain", "native", "NULL", 0) +
         block_sql("visual", "v-model", "model needle", "visual_llm", "'vu'", 9, "2");
  // Both units match, but the indexed one wins over the failed one despite the larger trailing
  // number on "old".
  sql += unit_sql("unit-only", "old", "failed", R"({"summary":{"short":"old needle"}})", "pdf_page", "9") +
         unit_sql("unit-only", "good", "indexed", R"({"summary":{"short":"fresh needle"}})", "pdf_page", "1");
  // Here the word occurs only in the unit's name, so the hit has a path and a thumbnail but no
  // summary.
  sql += unit_sql("bare-unit", "needle-shot", "indexed");
  world.db().exec(sql);

  auto page = list_page(world.state, std::nullopt, 50, std::nullopt, " NEEDLE ", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(ids(*page), "title-only,text,visual,unit-only,bare-unit");
  // A match in the title alone points at no place inside the item.
  const auto& title_only = page->items[0];
  EXPECT_FALSE(title_only.visual_search_summary);
  EXPECT_FALSE(title_only.visual_search_path);

  const auto& text = page->items[1];
  ASSERT_TRUE(text.visual_search_summary);
  EXPECT_EQ(text.visual_search_summary->substr(0, 17), "needle word word ");
  EXPECT_EQ(text.visual_search_summary->size(), 180u);
  EXPECT_EQ(text.visual_search_path, "t-first.md");
  EXPECT_EQ(text.visual_search_page, 7);
  EXPECT_EQ(text.visual_search_evidence_refs, (std::vector<std::string>{"ev-t-first"}));
  EXPECT_FALSE(text.visual_search_thumbnail_path);

  const auto& visual = page->items[2];
  EXPECT_EQ(visual.visual_search_summary, "Chart of needles");
  EXPECT_EQ(visual.visual_search_unit_id, "vu");
  EXPECT_EQ(visual.visual_search_page, 2);
  EXPECT_EQ(visual.visual_search_thumbnail_path, "/abs/vu.png");

  const auto& unit_only = page->items[3];
  EXPECT_EQ(unit_only.visual_search_summary, "fresh needle");
  EXPECT_EQ(unit_only.visual_search_unit_id, "good");
  EXPECT_EQ(unit_only.visual_search_page, 3);
  // A pdf_page unit offers no thumbnail, unlike "vu" and "needle-shot".
  EXPECT_FALSE(unit_only.visual_search_thumbnail_path);

  const auto& bare = page->items[4];
  EXPECT_FALSE(bare.visual_search_summary);
  EXPECT_EQ(bare.visual_search_path, "needle-shot.png");
  EXPECT_EQ(bare.visual_search_thumbnail_path, "/abs/needle-shot.png");
}

}  // namespace
}  // namespace vantor::knowledge_index::catalog
