#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"

namespace vantor::logging::memory_sink {

// The newest display lines, newest first, bounded by a capacity (at least 1). Copies
// share one queue.
class RecentLogBuffer {
 public:
  explicit RecentLogBuffer(std::size_t capacity);

  // Puts the line in front, dropping the oldest beyond the capacity. A poisoned lock
  // drops the line.
  void push(std::string line) const;
  // The same with a copy of `line`, made in the room of the line it drops when the
  // buffer is full.
  void push_copy(std::string_view line) const;

  // Copies of the newest min(limit, size) lines, newest first; a limit of 0 counts as 1.
  // Empty when the lock is poisoned.
  std::vector<std::string> list(std::size_t limit) const;

 private:
  std::shared_ptr<Guarded<std::deque<std::string>>> lines_;
  std::size_t capacity_;
};

}  // namespace vantor::logging::memory_sink
