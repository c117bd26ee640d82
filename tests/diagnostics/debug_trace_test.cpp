/*
 * Writes trace, debug and timing lines through an app state and checks which of them reach the log
 * and which reach the store's `debug_logs`, depending on the `debug_log_enabled` setting. Trace
 * lines are logged either way and join the list while the switch is on; debug lines are logged
 * while it is on or when the store's lock is damaged, and do not join the list. New entries go to
 * the front, so index 0 is the latest line. Every test builds its own store, so its list starts
 * empty.
 */
#include "diagnostics/debug_trace.h"

#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

using app_test::logged;
using app_test::logging_root;

// `home` must stay declared before `state`, because members are built in that order and the
// state's path comes from `home.root()`.
struct Fixture {
  testing::TempHome home;
  AppState state;
  explicit Fixture(Json settings)
      : state(home.root() / "Vantor" / "vantor-state.json", [&] {
          store::AppStore store;
          store.settings = std::move(settings);
          return store;
        }()) {
    (void)logging_root();
  }
  std::vector<std::string> debug_logs() {
    return *persistence::with_store(state, [](const store::AppStore& s) { return s.debug_logs; });
  }
};

TEST(DebugTrace, TheSwitchIsOnOnlyForTheBooleanTrue) {
  struct Case {
    Json value;
    bool on;
  };
  for (const auto& c : {Case{nullptr, false}, Case{"true", false}, Case{false, false}, Case{true, true}}) {
    Json settings = Json::object();
    // The null row stands for a setting that is absent altogether, which counts as off.
    if (!c.value.is_null()) settings["debug_log_enabled"] = c.value;
    Fixture f(settings);
    std::string trace = "trace-" + make_id(c.value.dump());
    std::string debug = "debug-" + make_id(c.value.dump());
    append_debug_trace_state(f.state, trace);
    append_debug_log_state(f.state, debug);
    EXPECT_TRUE(logged(trace)) << c.value;
    EXPECT_EQ(logged(debug), c.on) << c.value;
    ASSERT_EQ(f.debug_logs().size(), c.on ? 1u : 0u) << c.value;
    if (c.on) {
      // An entry is a whole number, a space, and later " | " followed by the text, so the part
      // before the first space must parse as an integer.
      const std::string line = f.debug_logs()[0];
      EXPECT_TRUE(line.ends_with(" | " + trace)) << line;
      EXPECT_TRUE(parse_i64_decimal(line.substr(0, line.find(' '))).has_value()) << line;
    }
  }
}

TEST(DebugTrace, DebugLogsKeepTheNewest200) {
  Fixture f(Json{{"debug_log_enabled", true}});
  for (int i = 0; i < 201; ++i) append_debug_trace_state(f.state, fmt::format("line {}", i));
  auto lines = f.debug_logs();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_TRUE(lines.front().ends_with("line 200"));
  EXPECT_TRUE(lines.back().ends_with("line 1"));
}

TEST(DebugTrace, DamagedStoreLockLogsDebugLinesAndSkipsTheList) {
  Fixture f(Json{{"debug_log_enabled", false}});
  // An exception leaving the callback is what damages the lock; it also passes out of `with`, so
  // it is caught here to let the test go on.
  try {
    (void)f.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  std::string debug = make_id("poisoned-debug");
  append_debug_log_state(f.state, debug);
  append_debug_trace_state(f.state, "still traced");
  // The setting is false, yet the debug line is logged: with the lock damaged the switch cannot be
  // read, and the line is kept rather than lost.
  EXPECT_TRUE(logged(debug));
}

TEST(DebugTrace, TimingLines) {
  Fixture f(Json{{"debug_log_enabled", true}});
  const auto now = static_cast<std::uint64_t>(now_ms());
  // A start 1500 ms back must print as 15 followed by more digits, which leaves about 100 ms for
  // the call itself to run.
  log_timing_event(f.state, "settings", "req-1", "tasks:list", now - 1500);
  // The start lies a minute ahead, and subtracting it from the current time as unsigned numbers
  // would wrap to a huge value; the expected result is 0. The blank detail adds no " | " part.
  log_timing_event(f.state, "settings", "req-2", "tasks:list", now + 60000, std::string("   "));
  log_timing_event(f.state, "ai", "req-3", "prompt-ready", now, std::string("chars=12"));
  auto lines = f.debug_logs();
  ASSERT_EQ(lines.size(), 3u);
  auto message = [](const std::string& line) { return line.substr(line.find(" | ") + 3); };
  const std::string first = message(lines[2]);
  EXPECT_TRUE(first.starts_with("[timing][settings][req-1] tasks:list elapsed=15")) << first;
  EXPECT_TRUE(first.ends_with("ms")) << first;
  EXPECT_EQ(message(lines[1]), "[timing][settings][req-2] tasks:list elapsed=0ms");
  EXPECT_TRUE(message(lines[0]).ends_with("ms | chars=12")) << lines[0];
}

// The switch is read at every trace line without waiting on the store lock; a change of
// it, by any of the store's ways of writing, must count from the next line on any thread,
// and a store that comes after another never takes over what was known of the other.
TEST(DebugTrace, ASwitchChangeCountsFromTheNextLineOnEveryThread) {
  using Write = std::function<void(AppState&, bool)>;
  const auto set_switch = [](store::AppStore& store, bool on) { store.settings["debug_log_enabled"] = on; };
  struct Case {
    const char* name;
    Write write;
  };
  const Case cases[] = {
      {"a store change", [&](AppState& state, bool on) {
         ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { set_switch(store, on); }));
       }},
      {"a change that takes the store's steps itself", [&](AppState& state, bool on) {
         ASSERT_TRUE(state.store->with([&](store::AppStore& store) { set_switch(store, on); }, ""));
         // Writing through `store->with` directly leaves the follow-up to the caller. This call,
         // or `schedule_store_persist` in the next case, is the step after which the new switch
         // value must count.
         persistence::after_store_change(state, {});
       }},
      {"a merge that schedules its save", [&](AppState& state, bool on) {
         ASSERT_TRUE(state.store->with([&](store::AppStore& store) { set_switch(store, on); }, ""));
         persistence::schedule_store_persist(state);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(Json::object());
    const auto trace_here = [&](const std::string& text) { append_debug_trace_state(f.state, text); };
    // Each call uses a new thread, which has no earlier reading of the switch, and joins it at
    // once so the lines keep a fixed order.
    const auto trace_elsewhere = [&](const std::string& text) {
      std::thread([&] { append_debug_trace_state(f.state, text); }).join();
    };
    trace_here("off-1");
    trace_elsewhere("off-2");
    c.write(f.state, true);
    trace_here("on-1");
    trace_elsewhere("on-2");
    trace_here("on-3");
    c.write(f.state, false);
    trace_here("off-3");
    trace_elsewhere("off-4");
    std::vector<std::string> kept;
    for (const std::string& line : f.debug_logs()) kept.push_back(line.substr(line.find(" | ") + 3));
    // Seven lines were traced and the three written while the switch was on remain, so both
    // turning it on and turning it off took effect at the very next line.
    EXPECT_EQ(kept, (std::vector<std::string>{"on-3", "on-2", "on-1"}));
  }
  // One store after another, the first with the switch on and the second with it off.
  for (bool on : {true, false, true, false}) {
    // Each pass destroys one store and builds another, possibly at the same address, so a
    // remembered switch value must not be tied to the address alone.
    Fixture f(Json{{"debug_log_enabled", on}});
    append_debug_trace_state(f.state, "line");
    EXPECT_EQ(f.debug_logs().size(), on ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantor
