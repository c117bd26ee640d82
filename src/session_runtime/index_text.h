#pragma once

// The text of a session index file ({"sessions": [...]}, pretty-printed as every index
// is written) put together from the texts of its entries, so that a save prints again
// only the entries it changed: a user with many chats has up to 200 of them in each
// index, and every round's save writes both indexes.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "record_io/codec.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/storage_names.h"

namespace vantor::session_runtime {

// One entry's text as the file holds it: its own pretty text indented to the depth of
// the array (a JSON text holds line feeds only between its tokens).
template <class Meta>
std::string index_entry_text(const Meta& entry) {
  const std::string printed = dump_pretty(record_io::to_ordered(entry));
  std::string text;
  text.reserve(printed.size() + 128);
  for (const char c : printed) {
    text.push_back(c);
    if (c == '\n') text.append("    ");
  }
  return text;
}

// The text of {"sessions": [...]} from the texts of its entries, in order.
inline std::string index_text_of(const std::vector<std::string>& texts) {
  if (texts.empty()) return "{\n  \"sessions\": []\n}";
  std::size_t size = 32;
  for (const std::string& text : texts) size += text.size() + 8;
  std::string text;
  text.reserve(size);
  text.append("{\n  \"sessions\": [");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.append("\n    ");
    text.append(texts[i]);
  }
  text.append("\n  ]\n}");
  return text;
}

// The text of {"sessions": entries}, the same bytes as the pretty printer makes of the
// whole index. An entry equal to the kept entry of its session takes that one's text.
// `texts` receives every entry's text, in order, for the next call to reuse.
template <class Meta>
std::string index_text_reusing(const std::vector<Meta>& entries, const std::vector<Meta>* kept_entries,
                               const std::vector<std::string>* kept_texts, std::vector<std::string>& texts) {
  std::unordered_map<std::string_view, std::size_t> kept_at;
  if (kept_entries && kept_texts && kept_entries->size() == kept_texts->size()) {
    kept_at.reserve(kept_entries->size());
    for (std::size_t i = 0; i < kept_entries->size(); ++i) kept_at.emplace((*kept_entries)[i].session_id, i);
  }
  texts.clear();
  texts.reserve(entries.size());
  for (const Meta& entry : entries) {
    const auto found = kept_at.find(entry.session_id);
    if (found != kept_at.end() && (*kept_entries)[found->second] == entry) {
      texts.push_back((*kept_texts)[found->second]);
    } else {
      texts.push_back(index_entry_text(entry));
    }
  }
  return index_text_of(texts);
}

// Puts `entry` in place of the entry of its session in `entries` (after `merge(earlier,
// entry)`), or at the end when the session has none; keeps the entries in timestamp order
// and at most `cap` of them, and returns those pushed out, oldest first. `texts`, when
// given, holds each entry's text in step with `entries` and follows every move, so only
// the new entry is printed: a save changes the index of many chats where it is kept,
// without copying it. Texts not in step with the entries are printed again.
// `reordered`, when given, is set when the entries had to be put in order again.
template <class Meta, class Merge>
std::vector<Meta> put_index_entry(std::vector<Meta>& entries, std::vector<std::string>* texts, Meta entry,
                                  std::size_t cap, Merge&& merge, bool* reordered = nullptr) {
  if (reordered) *reordered = false;
  if (texts && texts->size() != entries.size()) {
    texts->clear();
    texts->reserve(entries.size() + 1);
    for (const Meta& each : entries) texts->push_back(index_entry_text(each));
  }
  auto existing = std::find_if(entries.begin(), entries.end(),
                               [&](const Meta& meta) { return meta.session_id == entry.session_id; });
  const auto at = static_cast<std::size_t>(existing - entries.begin());
  if (existing != entries.end()) {
    merge(*existing, entry);
    *existing = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
  if (texts) {
    if (at == texts->size()) texts->emplace_back();
    (*texts)[at] = index_entry_text(entries[at]);
  }

  // The order is found on positions so that the texts can follow it.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  stable_sort_by_timestamp(order, [&](std::size_t i) -> std::string_view { return entries[i].updated_at; });
  if (!std::is_sorted(order.begin(), order.end())) {
    if (reordered) *reordered = true;
    std::vector<Meta> sorted;
    std::vector<std::string> sorted_texts;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
    if (texts) {
      sorted_texts.reserve(texts->size());
      for (const std::size_t i : order) sorted_texts.push_back(std::move((*texts)[i]));
      *texts = std::move(sorted_texts);
    }
  }

  std::vector<Meta> pushed_out;
  if (entries.size() > cap) {
    const auto excess = static_cast<std::ptrdiff_t>(entries.size() - cap);
    pushed_out.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.begin() + excess));
    entries.erase(entries.begin(), entries.begin() + excess);
    if (texts) texts->erase(texts->begin(), texts->begin() + excess);
  }
  return pushed_out;
}

// The last lines of every index text, after its last entry.
inline constexpr std::string_view kIndexTextEnd = "\n  ]\n}";

// What `put_index_entry_in_text` did to the text: when only its end changed, from where
// and the kept text's bytes from there on; else the kept text as it was.
template <class Meta>
struct IndexTextPut {
  std::vector<Meta> pushed_out;
  std::optional<std::size_t> changed_from;
  std::string kept_tail;
  std::string kept_text;
};

// `put_index_entry` of `entry` into `entries` and `texts`, and `text`, the index text
// kept for them (`text_kept`: it is theirs, as written), made the text of the entries
// after the put. A round's save mostly changes the entry of the session at work, the
// newest, which stays last: only that entry's text is put in place of its old one,
// without making the whole text again. Any other put makes it whole.
template <class Meta, class Merge>
IndexTextPut<Meta> put_index_entry_in_text(std::vector<Meta>& entries, std::vector<std::string>& texts,
                                           std::string& text, bool text_kept, Meta entry, std::size_t cap,
                                           Merge&& merge) {
  IndexTextPut<Meta> put;
  const std::size_t count = entries.size();
  const bool last_kept = text_kept && count > 0 && texts.size() == count &&
                         entries.back().session_id == entry.session_id &&
                         text.size() >= texts.back().size() + kIndexTextEnd.size() &&
                         std::string_view(text).ends_with(kIndexTextEnd) &&
                         std::string_view(text).substr(text.size() - kIndexTextEnd.size() - texts.back().size(),
                                                       texts.back().size()) == texts.back();
  const std::size_t from = last_kept ? text.size() - kIndexTextEnd.size() - texts.back().size() : 0;
  const std::string id = entry.session_id;
  bool reordered = false;
  put.pushed_out = put_index_entry(entries, &texts, std::move(entry), cap, std::forward<Merge>(merge), &reordered);
  if (last_kept && !reordered && put.pushed_out.empty() && entries.size() == count &&
      entries.back().session_id == id) {
    put.changed_from = from;
    put.kept_tail = text.substr(from);
    text.resize(from);
    text.append(texts.back());
    text.append(kIndexTextEnd);
    return put;
  }
  put.kept_text = std::exchange(text, index_text_of(texts));
  return put;
}

// Writes `text`, the index text `put` left, to `file`: only its end is compared with
// what the file held when that alone changed; else the whole of it, with the kept text
// when `text_kept` (it was the file's, as written).
template <class Meta>
Result<void> write_put_index_text(const std::filesystem::path& file, const IndexTextPut<Meta>& put, bool text_kept,
                                  std::string_view text, bool synced) {
  if (put.changed_from) return write_kept_text_tail(file, *put.changed_from, put.kept_tail, text, synced);
  return write_kept_text_file(file, text_kept ? &put.kept_text : nullptr, text, synced);
}

}  // namespace vantor::session_runtime
