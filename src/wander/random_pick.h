#pragma once

// Wander candidates and the random pick: every knowledge record becomes a candidate
// item, and the pick draws three of them with a small xorshift generator, preferring
// items that no recent run used.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::wander {

// The state that stands in for 0, which xorshift never leaves.
inline constexpr std::uint64_t kWanderGeneratorZeroState = 0x9E3779B97F4A7C15ULL;

// One xorshift step (13, 7, 17) of the state, 0 replaced first; the new state is also
// the drawn number.
std::uint64_t wander_generator_step(std::uint64_t state);

// Notes, then saved videos, then document sources, each in store order.
std::vector<Json> collect_wander_candidate_items(const store::AppStore& store);

// A seed mixing the clock, the process id, `count` and the id bytes of the first eight
// items.
std::uint64_t wander_shuffle_seed(const std::vector<Json>& items, std::size_t count);

// At most three items: shuffled fresh items first, then shuffled items whose trimmed id
// is among `excluded_ids`; items with a blank id are dropped.
std::vector<Json> pick_random_wander_items(std::vector<Json> items, const std::set<std::string>& excluded_ids);

}  // namespace vantor::wander
