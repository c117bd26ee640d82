#pragma once

// A list of ids kept for as long as the program runs, for lists of tens of thousands of
// memories: every id's bytes in one buffer and eight bytes a place, instead of a string
// (and, for ids past a few bytes, an allocation of its own) for every id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::memory {

class PackedIds {
 public:
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t i) const { return {bytes_.data() + spans_[i].start, spans_[i].length}; }

  // `id` must not be a view of this list's own bytes.
  void push_back(std::string_view id) { spans_.push_back(place(id)); }
  void set(std::size_t i, std::string_view id) {
    unused_ += spans_[i].length;
    spans_[i] = place(id);
    compact_when_mostly_unused();
  }
  // Cuts the list down to its first `count` ids.
  void shrink_to(std::size_t count) {
    for (std::size_t i = count; i < spans_.size(); ++i) unused_ += spans_[i].length;
    if (count < spans_.size()) spans_.resize(count);
    compact_when_mostly_unused();
  }
  void reserve(std::size_t count) { spans_.reserve(count); }
  void clear() {
    std::string().swap(bytes_);
    std::vector<Span>().swap(spans_);
    unused_ = 0;
  }

 private:
  struct Span {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
  };

  Span place(std::string_view id) {
    const Span span{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(id.size())};
    bytes_.append(id);
    return span;
  }

  // Ids replaced or cut off leave their bytes behind until they are most of the buffer.
  void compact_when_mostly_unused() {
    if (unused_ <= bytes_.size() / 2 + 4096) return;
    std::string kept;
    kept.reserve(bytes_.size() - unused_);
    for (Span& span : spans_) {
      const std::string_view id(bytes_.data() + span.start, span.length);
      span.start = static_cast<std::uint32_t>(kept.size());
      kept.append(id);
    }
    bytes_ = std::move(kept);
    unused_ = 0;
  }

  std::string bytes_;
  std::vector<Span> spans_;
  std::size_t unused_ = 0;
};

}  // namespace vantor::memory
