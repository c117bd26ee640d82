/*
 * Checks which migration plan follows from stored version markers and row counts, and how plans,
 * failures and successes are recorded in knowledge_meta and knowledge_index_errors. The table test
 * needs no database, since it hands StoredVersions values straight to
 * plan_migration_from_versions. The marker tests work on a CatalogWorld and read the rows back
 * with SQL. Their steps build on one another: planning stores a pending plan, and marking changes
 * what the next plan_migration returns.
 */
#include "knowledge_index/migration.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"

namespace vantor::knowledge_index::migration {
namespace {

using catalog_testing::CatalogWorld;

// Baseline that plans as current when left alone, so a case can spoil one marker and see the
// effect of that marker only. The values are literals on purpose of comparison: when the index
// code moves to another version, the "current" case fails until this list follows.
StoredVersions all_current() {
  StoredVersions v;
  v.schema_version = "1";
  v.index_format_version = "4";
  v.canonical_schema_version = "1";
  v.parser_pipeline_version = "1";
  v.chunk_anchor_rule_version = "1";
  v.rerank_policy_version = "1";
  v.visual_schema_version = "vantor.visual_manifest.v1";
  v.visual_prompt_version = "visual-manifest-v2-zh";
  v.visual_projection_version = "1";
  return v;
}

TEST(MigrationPlanTable, SmallestSufficientRebuild) {
  struct Case {
    std::string name;
    StoredVersions versions;
    MigrationPlan plan;
  };
  // The change runs on a fresh baseline and the counts are set after it, so a case cannot leak
  // into the next one and a change cannot override the counts.
  auto with = [](std::int64_t blocks, std::int64_t items, auto change) {
    StoredVersions v = all_current();
    change(v);
    v.block_count = blocks;
    v.item_count = items;
    return v;
  };
  auto none = [](StoredVersions&) {};
  auto old_prompt = [](StoredVersions& v) { v.visual_prompt_version = "visual-manifest-v1"; };
  auto old_anchor = [](StoredVersions& v) { v.chunk_anchor_rule_version = "0"; };
  auto old_format = [](StoredVersions& v) { v.index_format_version = "1"; };
  auto numbered_format = [](StoredVersions& v) { v.index_format_version = "3"; };
  // Removes the marker altogether, which is a different input from an old value.
  auto no_format = [](StoredVersions& v) { v.index_format_version.reset(); };
  auto new_rerank = [](StoredVersions& v) { v.rerank_policy_version = "2"; };
  auto no_projection = [](StoredVersions& v) { v.visual_projection_version.reset(); };
  // Starts from no markers at all, unlike the cases made by with(), which begin with a full set.
  StoredVersions blank_with_blocks;
  blank_with_blocks.block_count = 3;
  StoredVersions blank_with_items;
  blank_with_items.item_count = 3;
  // The rows present decide the plan as much as the stale marker does. An old anchor rule gives
  // block_anchor_rebuild with 5 blocks, full_rebuild with 0 blocks and 5 items, and schema_only
  // with neither. An old prompt differs in that an empty catalog still gets canonical_reparse.
  for (const Case& c : {
           Case{"current", with(5, 5, none), MigrationPlan::current},
           Case{"empty, no markers", StoredVersions{}, MigrationPlan::schema_only},
           Case{"blocks, no markers", blank_with_blocks, MigrationPlan::fts_rebuild},
           Case{"items, no markers", blank_with_items, MigrationPlan::full_rebuild},
           Case{"old prompt, blocks", with(5, 5, old_prompt), MigrationPlan::canonical_reparse},
           Case{"old prompt, items only", with(0, 5, old_prompt), MigrationPlan::full_rebuild},
           Case{"old prompt, empty", with(0, 0, old_prompt), MigrationPlan::canonical_reparse},
           Case{"old anchors, blocks", with(5, 0, old_anchor), MigrationPlan::block_anchor_rebuild},
           Case{"old anchors, items only", with(0, 5, old_anchor), MigrationPlan::full_rebuild},
           Case{"old anchors, empty", with(0, 0, old_anchor), MigrationPlan::schema_only},
           Case{"old format, blocks", with(5, 5, old_format), MigrationPlan::fts_rebuild},
           Case{"substring index with positions, blocks", with(5, 5, numbered_format), MigrationPlan::fts_rebuild},
           Case{"no format, empty", with(0, 0, no_format), MigrationPlan::schema_only},
           Case{"new rerank", with(5, 5, new_rerank), MigrationPlan::schema_only},
           Case{"no projection", with(5, 5, no_projection), MigrationPlan::schema_only},
       }) {
    EXPECT_EQ(plan_text(plan_migration_from_versions(c.versions)), plan_text(c.plan)) << c.name;
  }
}

TEST(MigrationMarkers, SchemaOnlyThenCurrent) {
  CatalogWorld world;
  auto plan = plan_migration(world.state);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*plan, MigrationPlan::schema_only);
  // Planning is not a pure read: it also stores its answer as the pending migration.
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'pending_migration'"), "schema_only");
  EXPECT_EQ(canonical_cache_is_current(world.state), false);

  ASSERT_TRUE(mark_schema_current(world.state));
  // Nine rows match the nine version fields that all_current fills; a pending_migration row left
  // behind would make ten.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_meta"), 9);
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'visual_prompt_version'"),
            "visual-manifest-v2-zh");
  EXPECT_EQ(plan_migration(world.state), MigrationPlan::current);
  EXPECT_EQ(canonical_cache_is_current(world.state), true);

  // A marker ahead of the expected "1" is as stale as one behind it, and marking writes the
  // expected value back over it.
  world.db().exec("UPDATE knowledge_meta SET value = '2' WHERE key = 'rerank_policy_version'");
  EXPECT_EQ(plan_migration(world.state), MigrationPlan::schema_only);
  ASSERT_TRUE(mark_schema_current(world.state));
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'rerank_policy_version'"), "1");
}

TEST(MigrationMarkers, RebuildErrorStaysPendingUntilASuccess) {
  CatalogWorld world;
  ASSERT_TRUE(mark_rebuild_error(world.state, MigrationPlan::fts_rebuild, "first"));
  // The error row is found by the plan's name in its path column, so a second failure of the same
  // plan replaces the message instead of adding a row.
  ASSERT_TRUE(mark_rebuild_error(world.state, MigrationPlan::fts_rebuild, "second"));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_index_errors"), 1);
  EXPECT_EQ(world.text("SELECT message FROM knowledge_index_errors WHERE path = 'fts_rebuild'"), "second");
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'last_migration_error'"), "second");
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'pending_migration'"), "fts_rebuild");

  // Success has to clear both places a failure writes to: the error row and the two knowledge_meta
  // keys.
  ASSERT_TRUE(mark_rebuild_success(world.state, MigrationPlan::fts_rebuild));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_index_errors"), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_meta WHERE key IN ('last_migration_error',"
                        " 'pending_migration')"),
            0);
  EXPECT_GT(std::stoll(world.text("SELECT value FROM knowledge_meta WHERE key = 'last_successful_rebuild_at'")),
            0);
  // No mark_schema_current call came before this, so mark_rebuild_success must itself leave the
  // version markers up to date.
  EXPECT_EQ(plan_migration(world.state), MigrationPlan::current);
}

}  // namespace
}  // namespace vantor::knowledge_index::migration
