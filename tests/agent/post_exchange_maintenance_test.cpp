/*
 * Checks the upkeep step that follows a chat answer, from its small helpers up to the full update.
 * The status is a JSON object that ends up in a workspace file; a copy held in the store's
 * settings can seed it and is then removed, while the due time is mirrored into the store as text.
 * The helper cases work on a plain AppStore, and the full update runs against a ManagedApp.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/persistence.h"
#include "agent_test_support.h"
#include "assistant_core/value_text.h"
#include "base/clock.h"
#include "memory/maintenance.h"

namespace vantor::agent::persistence {
namespace {

using agent_testing::ManagedApp;

// An integer comes back as decimal text if it fits a signed 64-bit number. The largest unsigned
// 64-bit value is still an integer in JSON but lies outside that range, so it gives no text, just
// like a fraction or a boolean.
TEST(PostExchangeMaintenance, ValueToI64StringKeepsIntegersAndTexts) {
  struct Case {
    std::optional<Json> value;
    std::optional<std::string> text;
  };
  for (const auto& [value, text] : std::vector<Case>{
           {Json(1700000000000), "1700000000000"},
           {Json("1700000000000"), "1700000000000"},
           {Json(-5), "-5"},
           {Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
           {Json(2.5), std::nullopt},
           {Json(true), std::nullopt},
           {Json::array({1}), std::nullopt},
           {Json(nullptr), std::nullopt},
           {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(assistant_core::value_to_i64_string(value), text) << (value ? value->dump() : "<none>");
  }
}

TEST(PostExchangeMaintenance, ReadStepPrefersTheGivenStatusThenSettingsThenDefault) {
  store::AppStore store;
  store.settings = Json{{"vantor_memory_maintenance_status_json", R"({"pendingMutations": 3})"}};
  EXPECT_EQ(maintenance_status_store_read(store, Json{{"given", true}}), (Json{{"given", true}}));
  EXPECT_EQ(maintenance_status_store_read(store, std::nullopt), (Json{{"pendingMutations", 3}}));
  store.settings = Json{{"vantor_memory_maintenance_status_json", "not json"}};
  // Settings text that does not parse is not reported as an error; the read falls through to the
  // default status.
  EXPECT_EQ(maintenance_status_store_read(store, std::nullopt),
            memory::maintenance::default_memory_maintenance_status());
}

TEST(PostExchangeMaintenance, WriteStepDropsTheSettingsCopyAndMirrorsTheDueTime) {
  store::AppStore store;
  store.settings = Json{{"vantor_memory_maintenance_status_json", "{}"}, {"other", 1}};
  store.kestrix_state.next_maintenance_at = "1";
  memory::maintenance::apply_memory_maintenance_status_to_store(store, Json{{"nextScheduledAt", 42}});
  EXPECT_EQ(store.settings, (Json{{"other", 1}}));
  EXPECT_EQ(store.kestrix_state.next_maintenance_at, "42");
  // A status without nextScheduledAt clears the due time, so the "42" of the step before does not
  // linger.
  memory::maintenance::apply_memory_maintenance_status_to_store(store, Json::object());
  EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::nullopt);
}

TEST(PostExchangeMaintenance, UpdateWritesTheStatusFileThenTheStore) {
  ManagedApp m;
  ASSERT_TRUE(m.state->store->with([](store::AppStore& s) {
    s.settings["vantor_memory_maintenance_status_json"] = R"({"pendingMutations": 4, "lastSummary": "s"})";
  }, "p"));
  // The delay drops from 20 minutes to 5 between 1200 and 1201 characters. Each character here
  // takes three bytes in UTF-8, so a limit of 1200 bytes would put both answers on the short
  // delay. The second pass starts from the file the first one wrote.
  for (auto [length, delay] : {std::pair<std::size_t, std::int64_t>{1200, 1'200'000}, {1201, 300'000}}) {
    const std::int64_t before = now_ms();
    std::string response;
    for (std::size_t i = 0; i < length; ++i) response += "字";
    auto updated = update_post_exchange_maintenance(*m.state, response);
    ASSERT_TRUE(updated) << updated.error();
    auto status = memory::maintenance::memory_maintenance_status_from_workspace(*m.state);
    ASSERT_TRUE(status && *status);
    const Json& written = **status;
    EXPECT_EQ(written["lastReason"], "query-after");
    EXPECT_EQ(written["pendingMutations"], 4);  // from the settings copy, kept in the file afterwards
    EXPECT_EQ(written["lastSummary"], "s");
    const std::int64_t next = written["nextScheduledAt"].get<std::int64_t>();
    // The update reads the clock at an unknown moment inside the call, so the due time is bounded
    // by readings taken before and after it.
    EXPECT_GE(next, before + delay);
    EXPECT_LE(next, now_ms() + delay);
    EXPECT_EQ(m.read([](const store::AppStore& s) { return s.kestrix_state.next_maintenance_at; }), std::to_string(next));
    EXPECT_FALSE(m.read([](const store::AppStore& s) { return s.settings.contains("vantor_memory_maintenance_status_json"); }));
  }
}

TEST(PostExchangeMaintenance, PoisonedStoreChangesNothing) {
  ManagedApp m;
  m.poison_store();
  // The lock error of the store comes back to the caller as it is.
  auto updated = update_post_exchange_maintenance(*m.state, "x");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::agent::persistence
