#include "memory/id_positions.h"
#include "memory/packed_ids.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantor::memory {
namespace {

// A list whose ids are replaced, cut off and appended at random (some named more than
// once), kept packed with its positions table as the index's view and the file writers
// keep theirs: the packed list must hold what a plain list does, through the buffer's
// compactions, and every id's count must match a plain count, through the table's
// growth and the entries moved back when one is taken out.
TEST(IdPositions, PackedIdsTheirCountsAndFirstPlacesFollowThePlainListThroughReplacementsAndCuts) {
  std::mt19937 random(7);
  std::vector<std::string> ids;
  PackedIds packed;
  IdPositions positions;
  auto id_at = [&](std::uint32_t position) { return packed[position]; };
  auto some_id = [&] { return "memory-" + std::to_string(random() % 3000); };
  auto check = [&](int step) {
    ASSERT_EQ(packed.size(), ids.size()) << step;
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(packed[i], ids[i]) << i << " at " << step;
    std::map<std::string, std::size_t> expected;
    std::map<std::string, std::uint32_t> first_at;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ++expected[ids[i]];
      first_at.emplace(ids[i], static_cast<std::uint32_t>(i));
    }
    for (const auto& [id, count] : expected) ASSERT_EQ(positions.count(id, id_at), count) << id << " at " << step;
    // The first place of an id, which an archive or an edit changes, is the plain list's.
    for (const auto& [id, at] : first_at) ASSERT_EQ(positions.first(id, id_at), at) << id << " at " << step;
    for (int i = 0; i < 20; ++i) {
      const std::string absent = "absent-" + std::to_string(random());
      ASSERT_FALSE(positions.contains(absent, id_at)) << step;
      ASSERT_FALSE(positions.first(absent, id_at)) << step;
    }
  };
  for (int step = 0; step < 4000; ++step) {
    const auto choice = random() % 10;
    if (choice < 6 || ids.empty()) {
      ids.push_back(some_id());
      packed.push_back(ids.back());
      positions.insert(static_cast<std::uint32_t>(ids.size() - 1), id_at);
    } else if (choice < 9) {
      const auto at = static_cast<std::uint32_t>(random() % ids.size());
      ASSERT_TRUE(positions.erase(at, id_at));
      ids[at] = some_id() + std::string(random() % 40, 'x');
      packed.set(at, ids[at]);
      positions.insert(at, id_at);
    } else {
      const std::size_t kept = ids.size() - std::min<std::size_t>(ids.size(), 1 + random() % 5);
      for (std::size_t at = kept; at < ids.size(); ++at) {
        ASSERT_TRUE(positions.erase(static_cast<std::uint32_t>(at), id_at));
        ASSERT_FALSE(positions.erase(static_cast<std::uint32_t>(at), id_at));
      }
      ids.resize(kept);
      packed.shrink_to(kept);
    }
    if (step % 250 == 0) check(step);
  }
  check(4000);
  const std::string first = ids.front();
  positions.clear();
  EXPECT_FALSE(positions.contains(first, id_at));
  EXPECT_EQ(positions.count(first, id_at), 0u);
  packed.clear();
  EXPECT_EQ(packed.size(), 0u);
}

}  // namespace
}  // namespace vantor::memory
