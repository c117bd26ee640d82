/*
 * Checks that an entry copied out of the warm state's map keeps its contents when the same key is
 * later overwritten.
 */
#include "runtime_records/warm_cache.h"

#include <gtest/gtest.h>

namespace vantor::runtime_records {
namespace {

RuntimeWarmEntry entry(std::string mode, std::string prompt, std::int64_t warmed_at) {
  RuntimeWarmEntry built;
  // The mode is copied here and moved two lines below; swapping the two uses would leave this
  // field with a moved-from string.
  built.runtime_mode = mode;
  built.context_prompt = std::move(prompt);
  built.context_summary.runtime_mode = std::move(mode);
  built.warmed_at = warmed_at;
  return built;
}

TEST(RuntimeWarmState, EntriesHandedOutAreCopiesIndependentOfLaterRefreshes) {
  RuntimeWarmState state;
  RuntimeWarmEntry wander = entry("wander", "prompt", 10);
  wander.context_summary.tool_count = 3;
  wander.metadata = Json{{"runtimeMode", "wander"}};
  state.entries["wander"] = wander;
  state.entries["team"] = entry("team", "team prompt", 11);
  // Taken by value; a reference would show "new" after the refresh.
  RuntimeWarmEntry taken = state.entries.at("wander");

  state.entries.insert_or_assign("wander", entry("wander", "new", 20));
  EXPECT_EQ(taken.context_prompt, "prompt");
  EXPECT_EQ(taken.context_summary.tool_count, 3u);
  EXPECT_EQ(taken.metadata, (Json{{"runtimeMode", "wander"}}));
  EXPECT_EQ(state.entries.at("team").warmed_at, 11);
}

}  // namespace
}  // namespace vantor::runtime_records
