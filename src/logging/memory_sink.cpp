/*
 * Keeps recent display lines in a deque whose front is the newest line and whose back is the next
 * to go. Pushing and listing both work inside `with` on the shared queue, so const methods can
 * change it and every copy of the buffer sees the change.
 */
#include "logging/memory_sink.h"

#include <algorithm>

namespace vantor::logging::memory_sink {

// A capacity of 0 becomes 1, so a full queue is never empty and `push_copy` can rely on `back()`.
RecentLogBuffer::RecentLogBuffer(std::size_t capacity)
    : lines_(std::make_shared<Guarded<std::deque<std::string>>>()),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

void RecentLogBuffer::push(std::string line) const {
  (void)lines_->with(
      [&](std::deque<std::string>& lines) {
        lines.push_front(std::move(line));
        while (lines.size() > capacity_) lines.pop_back();
      },
      "");
}

void RecentLogBuffer::push_copy(std::string_view line) const {
  (void)lines_->with(
      [&](std::deque<std::string>& lines) {
        if (lines.size() < capacity_) {
          lines.emplace_front(line);
          return;
        }
        // Moving the oldest string out keeps its allocation, which `assign` reuses when the new
        // line fits.
        std::string reused = std::move(lines.back());
        lines.pop_back();
        reused.assign(line);
        lines.push_front(std::move(reused));
        while (lines.size() > capacity_) lines.pop_back();
      },
      "");
}

std::vector<std::string> RecentLogBuffer::list(std::size_t limit) const {
  auto copied = lines_->with(
      [&](const std::deque<std::string>& lines) {
        std::size_t count = std::min(std::max<std::size_t>(limit, 1), lines.size());
        return std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
      },
      "");
  return copied ? std::move(*copied) : std::vector<std::string>();
}

}  // namespace vantor::logging::memory_sink
