/*
 * Checks that tool calls still open when a run ends are reported as aborted. The tests start and
 * finish calls on a guard, let it go out of scope or release it, and then read the recorded events
 * and the store. With a session the aborted calls are also written to the store, without one only
 * events go out. The recorder and the state are declared before the guard because its destructor
 * still uses them.
 */
#include "interactive_runtime_shared/tool_call_guard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime_shared {
namespace {

// Keeps the order in which the events were sent, which the start order check relies on.
std::vector<Json> aborted_tool_ends(const testing::EventRecorder& events) {
  std::vector<Json> ends;
  for (const Json& envelope : events.payloads_of("runtime:event")) {
    if (envelope["eventType"] == "runtime:tool-end") ends.push_back(envelope);
  }
  return ends;
}

TEST(InteractiveToolCallGuard, OpenCallsAreReportedAbortedInStartOrder) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  testing::EventRecorder events;
  {
    InteractiveToolCallGuard guard(events, state, "s1");
    guard.start("c1", "resource");
    // The repeated start is ignored and does not rename the call: c1 is later reported as
    // resource.
    guard.start("c1", "other");  // the same call id once only
    guard.start("c2", "shell");
    guard.start("c3", "workflow");
    guard.finish("c2");
    // Three distinct calls were started and c2 was finished, which leaves c1 and c3.
    ASSERT_EQ(guard.pending().size(), 2u);
  }
  const auto ends = aborted_tool_ends(events);
  ASSERT_EQ(ends.size(), 2u);
  const std::pair<std::string, std::string> expected[] = {{"c1", "resource"}, {"c3", "workflow"}};
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i]["sessionId"], "s1");
    EXPECT_EQ(ends[i]["payload"]["callId"], expected[i].first);
    EXPECT_EQ(ends[i]["payload"]["name"], expected[i].second);
    EXPECT_EQ(ends[i]["payload"]["output"],
              Json({{"content", "工具调用已中止：本轮运行在返回结果前结束。"}, {"success", false}}));
  }
  auto recorded = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<std::string> calls;
    for (const auto& result : store.session_tool_results) calls.push_back(result.call_id);
    return calls;
  });
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, (std::vector<std::string>{"c1", "c3"}));
}

TEST(InteractiveToolCallGuard, WithoutASessionOnlyEventsAndAReleaseEmptiesTheList) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  testing::EventRecorder events;
  InteractiveToolCallGuard guard(events, state, std::nullopt);
  guard.start("c1", "resource");
  // Release reports the open calls at once instead of waiting for the destructor, and empties the
  // list so that nothing is reported twice.
  guard.release();
  EXPECT_TRUE(guard.pending().empty());
  const auto ends = aborted_tool_ends(events);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["sessionId"], nullptr);
  guard.release();  // nothing left to report
  EXPECT_EQ(aborted_tool_ends(events).size(), 1u);
  // Neither a tool result nor a transcript record may be stored when there is no session to attach
  // it to.
  EXPECT_TRUE(persistence::with_store(state, [](const store::AppStore& store) {
                return store.session_tool_results.empty() && store.session_transcript_records.empty();
              }).value());
}

TEST(InteractiveToolCallGuard, ADamagedStoreLockStillLetsTheAbortEventsOut) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  testing::EventRecorder events;
  // Throwing while the store is held for writing damages its lock, so the guard below cannot
  // record its calls there.
  EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  {
    InteractiveToolCallGuard guard(events, state, "s1");
    guard.start("c1", "resource");
    guard.start("c2", "shell");
  }
  EXPECT_EQ(aborted_tool_ends(events).size(), 2u);
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
