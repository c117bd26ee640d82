/*
 * Checks how timestamps are read from text and how one more memory change moves the maintenance
 * status on. The status function takes the previous status if it is given one and otherwise the
 * copy in the store's settings, adds one to the pending count and sets the next due time. It
 * writes that time into the store as well, so the tests look at both the returned JSON and the
 * store. The due time counts from the clock, which is pinned where it is compared.
 */
#include "memory/maintenance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"

namespace vantor::memory::maintenance {
namespace {

TEST(MemoryMaintenanceTimestamp, ReadsSignedDecimalsAndGivesZeroForAnythingElse) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  // Outer blanks and one sign are accepted. A number past the 64-bit range gives 0 and is not
  // clamped: 9223372036854775807 is kept, one more gives 0.
  for (auto [text, value] : {Case{" +42 ", 42}, Case{"-7", -7}, Case{"1700000000000", 1'700'000'000'000},
                             Case{"9223372036854775807", INT64_MAX}, Case{"-9223372036854775808", INT64_MIN},
                             Case{"", 0}, Case{"-", 0}, Case{"+-1", 0}, Case{"12a", 0}, Case{"1.5", 0},
                             Case{"2024-01-01T00:00:00Z", 0}, Case{"12345678901234567890", 0},
                             Case{"9223372036854775808", 0}}) {
    EXPECT_EQ(parse_timestamp(text), value) << text;
  }
}

TEST(MemoryMaintenanceMutationStatus, CountsOnFromThePreviousStatusAndMovesTheDueTime) {
  const std::int64_t now = 1'800'000'000'000;
  ScopedClockPin pin(now);
  struct Case {
    Json previous;
    std::int64_t count;
    std::int64_t delay;
  };
  // A whole count goes on even below zero, -9 to -8. Text, a fraction or a number too large for a
  // signed 64-bit value counts as none, so the result is 1.
  for (const auto& [previous, count, delay] :
       {Case{Json(nullptr), 1, 5'400'000}, Case{Json{{"pendingMutations", 4}}, 5, 900'000},
        Case{Json{{"pendingMutations", "3"}}, 1, 5'400'000}, Case{Json{{"pendingMutations", 2.5}}, 1, 5'400'000},
        Case{Json{{"pendingMutations", -9}}, -8, 5'400'000},
        Case{Json{{"pendingMutations", 18446744073709551615ull}}, 1, 5'400'000}}) {
    vantor::store::AppStore store;
    std::optional<Json> given;
    // A null case stands for no previous status at all.
    if (!previous.is_null()) given = previous;
    Json status = memory_maintenance_mutation_status(given, store, "mutation");
    EXPECT_EQ(status["pendingMutations"], count) << previous.dump();
    EXPECT_EQ(status["nextScheduledAt"], now + delay) << previous.dump();
    EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::to_string(now + delay)) << previous.dump();
  }
}

TEST(MemoryMaintenanceMutationStatus, UsesAndRemovesTheSettingsCopyAndCarriesItsKeys) {
  vantor::store::AppStore store;
  Json stored{{"pendingMutations", 1}, {"lockState", "other"}, {"blockedBy", "x"}, {"lastSummary", "s"},
              {"lastRunAt", 5}, {"raw", Json::object()}};
  store.settings = Json{{"vantor_memory_maintenance_status_json", stored.dump()}, {"keep", 1}};
  Json status = memory_maintenance_mutation_status(std::nullopt, store, "mutation");
  EXPECT_EQ(status["pendingMutations"], 2);
  EXPECT_EQ(status["lockState"], "other");
  EXPECT_EQ(status["blockedBy"], "x");
  EXPECT_EQ(status["lastSummary"], "s");
  EXPECT_EQ(status["lastRunAt"], 5);
  EXPECT_EQ(status["lastScanAt"], nullptr);
  EXPECT_EQ(status["lastReason"], "mutation");
  // Keys that are not part of a status, such as "raw", are dropped, and known ones without a
  // value, such as "lastScanAt", come back as null.
  EXPECT_FALSE(status.contains("raw"));
  EXPECT_EQ(status.size(), 11u);
  EXPECT_EQ(store.settings, (Json{{"keep", 1}}));

  // A null due time clears the one in the store.
  apply_memory_maintenance_status_to_store(store, Json{{"nextScheduledAt", nullptr}});
  EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::nullopt);
}

}  // namespace
}  // namespace vantor::memory::maintenance
