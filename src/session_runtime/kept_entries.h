#pragma once

// What the session files keep in memory between two writes of a session (its bundle, its
// transcript's facts) is bounded by count and by bytes, the oldest going first.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vantor::session_runtime {

// Makes room in `kept` (a map whose values have a `kept_order`, larger for newer ones)
// for one more entry of `incoming_bytes`: lets go of the oldest while the entries would
// number more than `max_entries` or their bytes (`bytes_of` each) with the new one come
// to more than `max_bytes`. The new entry itself is always kept.
template <class Map, class BytesOf>
void make_room_for(Map& kept, std::size_t max_entries, std::uintmax_t max_bytes, std::uintmax_t incoming_bytes,
                   BytesOf bytes_of) {
  std::uintmax_t bytes = incoming_bytes;
  for (const auto& entry : kept) bytes += bytes_of(entry.second);
  while (!kept.empty() && (kept.size() >= max_entries || bytes > max_bytes)) {
    auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.second.kept_order < b.second.kept_order;
    });
    bytes -= bytes_of(oldest->second);
    kept.erase(oldest);
  }
}

}  // namespace vantor::session_runtime
