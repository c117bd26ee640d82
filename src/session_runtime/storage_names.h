#pragma once

// The three small rules that run through the session runtime files: where a session's
// file lies in its folder, how timestamp texts are ordered, and the one-line
// abbreviation used for summaries.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vantor::session_runtime {

// The current path of a session's file in `folder`: the storage-safe stem of the id,
// ".", the extension. When only a file under the older name (the id's slug) exists, it
// is first renamed to the current name; a failed rename is the operating system's
// message. Nothing is created. The name never leaves the folder, whatever the id holds,
// and never collides with the folder's own "index.json".
Result<std::filesystem::path> resolve_storage_file_path(const std::filesystem::path& folder,
                                                        std::string_view session_id,
                                                        std::string_view extension);

// The path resolve_storage_file_path gives for a session's file in `folder` of the
// store file's own folder, without making any folder on the way: enough to find a file
// this process wrote and keeps facts of, which a missing folder cannot hold. Nothing
// when the store file has no folder or the path cannot be had.
std::optional<std::filesystem::path> unmade_storage_file_path(const std::filesystem::path& store_file,
                                                              std::string_view folder, std::string_view session_id,
                                                              std::string_view extension);

// The path by the older rule (slug of the id, ".", the extension). Never fails.
std::filesystem::path legacy_storage_file_path(const std::filesystem::path& folder,
                                               std::string_view session_id,
                                               std::string_view extension);

// False for an older-style path that must never be moved or deleted as a session's
// file: one whose name the operating system cannot hold (an id with a NUL byte) or
// that is the folder's index file.
bool is_usable_legacy_path(const std::filesystem::path& legacy);

// The timestamp order: two texts that both read as signed 64-bit decimal integers
// (optional sign, digits only) compare as numbers, otherwise byte by byte with a
// prefix first.
std::strong_ordering compare_created_at(std::string_view a, std::string_view b);

// Whether the text is a timestamp that orders as a number (see compare_created_at).
bool timestamp_is_number(std::string_view text);

// Sorts stably by the timestamp order of `key(element)`, oldest first (or newest
// first when `newest_first`). Elements that compare equal keep their order. Mixed
// numeric and non-numeric texts do not form a consistent order; the merge used here
// still finishes and never reads outside the list.
template <class T, class Key>
void stable_sort_by_timestamp(std::vector<T>& items, Key&& key, bool newest_first = false) {
  const auto before = [&](const T& a, const T& b) {
    const auto order = compare_created_at(key(a), key(b));
    return newest_first ? order > 0 : order < 0;
  };
  // A list already in order whose keys are all numbers (an order that is consistent, so
  // the merge would keep every element where it is) is left as it is: a save mostly
  // moves its own entry to the end of an index where it already stood.
  bool in_order = std::all_of(items.begin(), items.end(), [&](const T& item) { return timestamp_is_number(key(item)); });
  for (std::size_t i = 1; in_order && i < items.size(); ++i) in_order = !before(items[i], items[i - 1]);
  if (in_order) return;
  std::vector<T> buffer;
  buffer.reserve(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    buffer.clear();
    for (std::size_t low = 0; low < items.size(); low += 2 * width) {
      const std::size_t mid = std::min(low + width, items.size());
      const std::size_t high = std::min(low + 2 * width, items.size());
      std::size_t left = low, right = mid;
      while (left < mid && right < high) {
        // Take from the right run only when it is strictly earlier: ties keep order.
        if (before(items[right], items[left])) {
          buffer.push_back(std::move(items[right++]));
        } else {
          buffer.push_back(std::move(items[left++]));
        }
      }
      while (left < mid) buffer.push_back(std::move(items[left++]));
      while (right < high) buffer.push_back(std::move(items[right++]));
    }
    items.swap(buffer);
  }
}

// The text on one line: runs of Unicode white space become one blank, the ends are
// trimmed; more than `max_chars` characters are cut to max_chars-1 followed by "…".
std::string snippet(std::string_view text, std::size_t max_chars);

}  // namespace vantor::session_runtime
