/*
 * Gathers knowledge records as JSON items and draws up to three of them at random. The pick sorts
 * its input by id, splits it into fresh and recently used items, and shuffles each group with its
 * own seed. The seed mixes clock, process and item ids, and the generator step then drives both
 * the seed mixing and the swaps. No generator state is kept between calls, so each shuffle starts
 * from a new clock reading.
 */
#include "wander/random_pick.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/loaders/wander_items.h"

namespace vantor::wander {

namespace {

// The view points into the item's own string and ends with it, so it must be used before the item
// is moved or changed. Anything without a string id gives an empty view.
std::string_view raw_item_id(const Json& item) {
  if (!item.is_object()) return {};
  auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return {};
  return id->get_ref<const std::string&>();
}

void shuffle_wander_items(std::vector<Json>& items) {
  std::uint64_t state = wander_shuffle_seed(items, items.size());
  // Walks from the last index down to 1 and swaps each place with one at or below it. Three items
  // give i = 2 with j in 0..2, then i = 1 with j in 0..1. Lists of zero or one item never enter
  // the body.
  for (std::size_t i = items.size(); i-- > 1;) {
    state = wander_generator_step(state);
    std::size_t j = static_cast<std::size_t>(state % (i + 1));
    std::swap(items[i], items[j]);
  }
}

std::uint64_t epoch_reading_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // The sign is checked before the cast, because a negative count would turn into a huge unsigned
  // number.
  if (since.count() >= 0) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  }
  auto again = std::chrono::system_clock::now().time_since_epoch();
  if (again.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(again).count());
}

std::uint64_t epoch_reading_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::uint64_t wander_generator_step(std::uint64_t state) {
  if (state == 0) state = kWanderGeneratorZeroState;
  // Each line builds on the one before, so their order fixes the sequence. State 1 becomes 8193,
  // then 8257, then 1082269761.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::vector<Json> collect_wander_candidate_items(const store::AppStore& store) {
  std::vector<Json> items;
  items.reserve(store.knowledge_notes.size() + store.youtube_videos.size() + store.document_sources.size());
  for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) items.push_back(workspace::loaders::wander_item_from_note(note));
  for (const store::YoutubeVideoRecord& video : store.youtube_videos) items.push_back(workspace::loaders::wander_item_from_youtube(video));
  for (const store::DocumentKnowledgeSourceRecord& source : store.document_sources) {
    items.push_back(workspace::loaders::wander_item_from_doc(source));
  }
  return items;
}

std::uint64_t wander_shuffle_seed(const std::vector<Json>& items, std::size_t count) {
  std::uint64_t nanos = epoch_reading_nanos();
  std::uint64_t millis = epoch_reading_millis();
  // Going through 32 unsigned bits first keeps the upper half zero before the shift.
  auto pid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid()));
  std::uint64_t seed = (static_cast<std::uint64_t>(count) << 33) ^ (pid << 17) ^ nanos ^ std::rotl(millis, 11);
  for (std::size_t index = 0; index < items.size() && index < std::min<std::size_t>(count, 8); ++index) {
    const Json& item = items[index];
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    // Reading bytes as unsigned keeps those above 127 from being sign-extended. The step after
    // each byte makes their order count, not just their values.
    for (unsigned char byte : id->get_ref<const std::string&>()) {
      seed = (static_cast<std::uint64_t>(byte) * 0x9E3779B9ULL) ^ seed;
      if (seed == 0) seed = kWanderGeneratorZeroState;
      seed = wander_generator_step(seed);
    }
  }
  if (seed == 0) seed = kWanderGeneratorZeroState;
  return wander_generator_step(seed);
}

std::vector<Json> pick_random_wander_items(std::vector<Json> items, const std::set<std::string>& excluded_ids) {
  // Sorting first makes the order before the shuffle independent of the caller's order, except
  // among equal ids, which stay as given. It compares untrimmed ids, unlike the exclusion test
  // below.
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return raw_item_id(a) < raw_item_id(b); });
  std::vector<Json> fresh, recent;
  for (Json& item : items) {
    // The id is looked up in the excluded set before the item is moved away, since the view reads
    // from that item. Items sharing an id are not merged, so both can be picked.
    std::string_view id = trim_text(raw_item_id(item));
    if (id.empty()) continue;
    (excluded_ids.contains(std::string(id)) ? recent : fresh).push_back(std::move(item));
  }
  if (fresh.empty() && recent.empty()) return {};
  shuffle_wander_items(fresh);
  if (fresh.size() > 3) fresh.resize(3);
  // Recent items only fill the gap: with two fresh and five recent items, wanted is 1 and one
  // recent item is appended. Fewer than three come back when both groups together are too small.
  if (fresh.size() < 3) {
    shuffle_wander_items(recent);
    std::size_t wanted = 3 - fresh.size();
    for (std::size_t index = 0; index < recent.size() && index < wanted; ++index) {
      fresh.push_back(std::move(recent[index]));
    }
  }
  return fresh;
}

}  // namespace vantor::wander
