/*
 * Records search runs, flushes them and reads the stored rows back with SQL to check how loosely
 * typed hits are reduced to columns. Deletion is then checked to remove one source's runs together
 * with their hits and to leave the other source alone.
 */
#include "knowledge_index/retrieval_audit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_fixture.h"

namespace vantor::knowledge_index::retrieval_audit {
namespace {

using catalog_testing::CatalogWorld;

TEST(RetrievalAudit, StoresRunsWithRankedHitsAndDeletesThemPerSource) {
  CatalogWorld world;
  // The hits mix good, null, missing and wrongly typed values. Only an integer page is stored, so
  // 3.0 and "4" both become null, and an element that is not an object still takes a rank.
  std::vector<Json> hits = {
      Json{{"blockId", "b1"}, {"anchorIds", Json::array({"a1"})}, {"page", 3}, {"snippet", "s"},
           {"ranking", {{"score", 1}}}, {"visualSummary", "vs"}},
      Json{{"anchorIds", nullptr}, {"page", 3.0}, {"visualSummary", "only"}},
      Json{{"ranking", nullptr}, {"visualSource", "x"}, {"page", "4"}},
      Json("not an object"),
  };
  auto first = record_search_run(world.state, "src", std::nullopt, "q", "hybrid", Json{{"b", 1}, {"a", 2}},
                                 Json::object(), hits, Json::array());
  ASSERT_TRUE(first) << first.error();
  auto second = record_search_run(world.state, "other", "Other", "q", "fts", Json::object(), Json::object(), {},
                                  Json::object());
  ASSERT_TRUE(second) << second.error();
  // Recorded runs may still be pending, so they must be flushed before the tables are queried.
  flush_pending_runs();
  EXPECT_EQ(first->substr(0, 10), "retrieval-");
  // Run ids end in a counter that grows by one with each recorded run.
  EXPECT_EQ(std::stoull(second->substr(second->rfind('-') + 1)),
            std::stoull(first->substr(first->rfind('-') + 1)) + 1);

  EXPECT_EQ(world.text("SELECT query_profile_json || '|' || total_hits || '|' || COALESCE(source_name, 'null')"
                       " FROM knowledge_retrieval_runs WHERE source_id = 'src'"),
            "{\"a\":2,\"b\":1}|4|null");
  EXPECT_EQ(world.count("SELECT total_hits FROM knowledge_retrieval_runs WHERE source_id = 'other'"), 0);
  // A missing key and a null differ: absent anchorIds become [] and an absent ranking {}, while
  // explicit nulls stay null. The visualSummary is merged into the ranking object.
  EXPECT_EQ(world.text("SELECT group_concat(rank || ':' || COALESCE(block_id, 'null') || ':' || anchor_ids_json"
                       " || ':' || COALESCE(page, 'null') || ':' || snippet || ':' || ranking_json, ' ')"
                       " FROM (SELECT * FROM knowledge_retrieval_hits ORDER BY rank)"),
            "1:b1:[\"a1\"]:3:s:{\"score\":1,\"visualSummary\":\"vs\"} "
            "2:null:null:null::{\"visualSummary\":\"only\"} "
            "3:null:[]:null::null "
            "4:null:[]:null::{}");

  ASSERT_TRUE(delete_runs_for_source(world.state, "src"));
  // Deleting for a source without runs succeeds and changes nothing.
  ASSERT_TRUE(delete_runs_for_source(world.state, "nothing"));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_retrieval_hits"), 0);
  EXPECT_EQ(world.text("SELECT group_concat(source_id) FROM knowledge_retrieval_runs"), "other");
}

}  // namespace
}  // namespace vantor::knowledge_index::retrieval_audit
