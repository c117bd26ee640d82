#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantor::persistence {

// Whether two of `records` share an id. A session's files and the sessions index keep
// only the first record of an id when they are read, so a list that repeats one is not
// what a reader gets back from them.
template <class Record>
bool repeats_an_id(const std::vector<Record>& records) {
  if (records.size() < 2) return false;
  std::unordered_set<std::string_view> seen;
  seen.reserve(records.size());
  for (const auto& record : records) {
    if (!seen.insert(record.id).second) return true;
  }
  return false;
}

}  // namespace vantor::persistence
