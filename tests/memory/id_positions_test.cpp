#include "memory/id_positions.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantor::memory {
namespace {

// A list whose ids are replaced, cut off and appended at random (some named more than
// once), with the positions table kept as the index's view and the file writers keep
// theirs: every id's count must match a plain count of the list, through the table's
// growth and the entries moved back when one is taken out.
TEST(IdPositions, CountsEveryIdAsThePlainListDoesThroughReplacementsAndCuts) {
  std::mt19937 random(7);
  std::vector<std::string> ids;
  IdPositions positions;
  auto id_at = [&](std::uint32_t position) -> const std::string& { return ids[position]; };
  auto some_id = [&] { return "memory-" + std::to_string(random() % 3000); };
  auto check = [&](int step) {
    std::map<std::string, std::size_t> expected;
    for (const auto& id : ids) ++expected[id];
    for (const auto& [id, count] : expected) ASSERT_EQ(positions.count(id, id_at), count) << id << " at " << step;
    for (int i = 0; i < 20; ++i) {
      const std::string absent = "absent-" + std::to_string(random());
      ASSERT_FALSE(positions.contains(absent, id_at)) << step;
    }
  };
  for (int step = 0; step < 4000; ++step) {
    const auto choice = random() % 10;
    if (choice < 6 || ids.empty()) {
      ids.push_back(some_id());
      positions.insert(static_cast<std::uint32_t>(ids.size() - 1), id_at);
    } else if (choice < 9) {
      const auto at = static_cast<std::uint32_t>(random() % ids.size());
      ASSERT_TRUE(positions.erase(at, id_at));
      ids[at] = some_id();
      positions.insert(at, id_at);
    } else {
      const std::size_t kept = ids.size() - std::min<std::size_t>(ids.size(), 1 + random() % 5);
      for (std::size_t at = kept; at < ids.size(); ++at) {
        ASSERT_TRUE(positions.erase(static_cast<std::uint32_t>(at), id_at));
        ASSERT_FALSE(positions.erase(static_cast<std::uint32_t>(at), id_at));
      }
      ids.resize(kept);
    }
    if (step % 250 == 0) check(step);
  }
  check(4000);
  positions.clear();
  EXPECT_FALSE(positions.contains(ids.front(), id_at));
  EXPECT_EQ(positions.count(ids.front(), id_at), 0u);
}

}  // namespace
}  // namespace vantor::memory
