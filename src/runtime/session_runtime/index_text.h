#pragma once

// The text of a session index file ({"sessions": [...]}, pretty-printed as every index
// is written) put together from the texts of its entries, so that a save prints again
// only the entries it changed: a user with many chats has up to 200 of them in each
// index, and every round's save writes both indexes.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "record_io/codec.h"

namespace vantor::runtime::session_runtime {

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
  std::size_t size = 32;
  for (const Meta& entry : entries) {
    const auto found = kept_at.find(entry.session_id);
    if (found != kept_at.end() && (*kept_entries)[found->second] == entry) {
      texts.push_back((*kept_texts)[found->second]);
    } else {
      texts.push_back(index_entry_text(entry));
    }
    size += texts.back().size() + 8;
  }
  if (entries.empty()) return "{\n  \"sessions\": []\n}";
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

}  // namespace vantor::runtime::session_runtime
