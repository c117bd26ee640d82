#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

namespace vantor {

// The order of the writes into one collection that read without its lock and are put in
// under it: whole writes, which read every item long before they are applied, and writes
// of single items, which land meanwhile. Each takes a turn of the caller's clock when it
// begins to read. A whole write applied after one that began later would put back what
// that one saw changed, and applied after an item's write it would take the item back to
// what it read. Not locked: the caller holds the collection's lock.
class WriteTurns {
 public:
  // Whether the whole write that began at `read_at` may be applied: not when one that
  // began later was. Else it counts as the newest, and `written_since` gets the items
  // written after it began, which it must leave as they are.
  bool whole(std::uint64_t read_at, std::set<std::string>& written_since) {
    if (read_at < whole_at_) return false;
    whole_at_ = read_at;
    written_since.clear();
    std::erase_if(items_, [&](const auto& written) {
      if (written.second <= read_at) return true;
      written_since.insert(written.first);
      return false;
    });
    return true;
  }

  // Whether the item read at `read_at` may be written: not when the collection already
  // holds a later read of it (a whole write or a write of the item that began later). Else
  // it counts as the item's newest.
  bool item(const std::string& id, std::uint64_t read_at) {
    if (read_at < whole_at_) return false;
    auto [at, added] = items_.try_emplace(id, read_at);
    if (added) return true;
    if (read_at < at->second) return false;
    at->second = read_at;
    return true;
  }

 private:
  std::uint64_t whole_at_ = 0;
  std::unordered_map<std::string, std::uint64_t> items_;  // item id → its newest write's turn, since `whole_at_`
};

}  // namespace vantor
