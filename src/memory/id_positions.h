#pragma once

// The positions of a list's ids, found by id, for lists of tens of thousands of memories
// kept for as long as the program runs: an open-addressing table of positions, four
// bytes a slot and at most half full, which hashes each id where the list holds it
// instead of keeping a node and a hash for every id.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor::memory {

class IdPositions {
 public:
  // Counts `position`; `id_at(p)` gives the id the list holds at position `p`, for this
  // one and every one counted before.
  template <class IdAt>
  void insert(std::uint32_t position, const IdAt& id_at) {
    if ((count_ + 1) * 2 > slots_.size()) grow(id_at);
    place(position, id_at);
    ++count_;
  }

  // Uncounts `position` while the list still holds the id it was counted with; false
  // when it was not counted.
  template <class IdAt>
  bool erase(std::uint32_t position, const IdAt& id_at) {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = home(id_at(position));
    while (slots_[hole] != 0 && slots_[hole] != position + 1) hole = (hole + 1) & mask;
    if (slots_[hole] == 0) return false;
    slots_[hole] = 0;
    --count_;
    // The entries after it in the same run move back into the hole unless that would
    // put them before their home, so that every lookup still reaches them.
    for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
      const std::size_t wanted = home(id_at(slots_[next] - 1));
      if (((next - wanted) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        slots_[next] = 0;
        hole = next;
      }
    }
    return true;
  }

  // How many positions counted hold `id`.
  template <class IdAt>
  std::size_t count(std::string_view id, const IdAt& id_at) const {
    std::size_t found = 0;
    visit(id, id_at, [&] {
      ++found;
      return true;
    });
    return found;
  }

  template <class IdAt>
  bool contains(std::string_view id, const IdAt& id_at) const {
    bool found = false;
    visit(id, id_at, [&] {
      found = true;
      return false;
    });
    return found;
  }

  // The first position counted that holds `id`; none when none does.
  template <class IdAt>
  std::optional<std::uint32_t> first(std::string_view id, const IdAt& id_at) const {
    std::optional<std::uint32_t> found;
    if (slots_.empty()) return found;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(id); slots_[at] != 0; at = (at + 1) & mask) {
      const std::uint32_t position = slots_[at] - 1;
      if (std::string_view(id_at(position)) == id && (!found || position < *found)) found = position;
    }
    return found;
  }
  void clear() {
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
  }

 private:
  static std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }
  std::size_t home(std::string_view id) const { return hash_of(id) & (slots_.size() - 1); }

  // Calls `found()` for each position holding `id` while it returns true.
  template <class IdAt, class Found>
  void visit(std::string_view id, const IdAt& id_at, const Found& found) const {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(id); slots_[at] != 0; at = (at + 1) & mask) {
      if (std::string_view(id_at(slots_[at] - 1)) == id && !found()) return;
    }
  }

  template <class IdAt>
  void place(std::uint32_t position, const IdAt& id_at) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(id_at(position));
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = position + 1;
  }

  template <class IdAt>
  void grow(const IdAt& id_at) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
    old.swap(slots_);
    for (const std::uint32_t slot : old) {
      if (slot != 0) place(slot - 1, id_at);
    }
  }

  // Each slot: 0 when empty, else a position counted plus one.
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace vantor::memory
