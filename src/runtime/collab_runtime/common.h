#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "runtime_records/collab.h"

// What every team store operation shares: the settling of a request's texts as read, a
// request's limit, the look-up of a session's member, and the rule that gives a new
// record an id no record of its list has.
namespace vantor::runtime::collab_runtime {

// A fresh id for the list: `make_id` of the prefix, or, when a record of the list already
// has it (two records in one millisecond, or a list loaded from another run), that id
// with the first free counter 1..999; should all be taken, the base with a fresh clock
// reading. `visit` is called with each record on the way, so a caller that needs one
// more look at every record of the list gets it from the same pass.
// Whether two ids are the same text. The ids of one kind share their beginning and
// differ at their end ("collab-task-12-3", "collab-task-12-4"), so the length and the
// last byte are looked at before the whole: the passes over every task or report of the
// store compare most ids with no call at all.
inline bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
}
inline bool same_id(const std::string& a, std::string_view b) { return same_id(std::string_view(a), b); }
inline bool same_id(const std::optional<std::string>& a, std::string_view b) {
  return a && same_id(std::string_view(*a), b);
}

template <class Record, class Visit>
std::string unique_record_id(const std::vector<Record>& records, std::string_view prefix, Visit&& visit) {
  const std::string base = make_id(prefix);
  // Only the base and the base with "-1" to "-999" can be in the way: ids of those
  // lengths that begin with the base are gathered in the one pass and looked at after
  // it. The length is checked first, so other ids are not read.
  std::vector<std::string_view> near;
  const std::size_t size = base.size();
  for (const Record& record : records) {
    const std::size_t id_size = record.id.size();
    if ((id_size == size || (id_size >= size + 2 && id_size <= size + 4)) && record.id.starts_with(base)) {
      near.push_back(record.id);
    }
    visit(record);
  }
  const auto taken = [&](const std::string& id) { return std::find(near.begin(), near.end(), id) != near.end(); };
  if (!taken(base)) return base;
  for (int counter = 1; counter <= 999; ++counter) {
    std::string candidate = base + "-" + std::to_string(counter);
    if (!taken(candidate)) return candidate;
  }
  return base + "-" + std::to_string(now_i64());
}

template <class Record>
std::string unique_record_id(const std::vector<Record>& records, std::string_view prefix) {
  return unique_record_id(records, prefix, [](const Record&) {});
}

// The limit when it is positive, else none.
std::optional<std::size_t> positive_limit(std::optional<std::int64_t> limit);

// The texts of a request as read: trimmed, a blank one made absent.
void settle_request_texts(std::initializer_list<std::optional<std::string>*> texts);
// A request's list of texts as read: each trimmed, the blank ones left out.
void settle_request_texts(std::vector<std::string>& texts);

// The first member of the list with that id in that session, else null; membership is
// the pair of ids, never the member's status.
const runtime_records::CollabMemberRecord* find_session_member(
    const std::vector<runtime_records::CollabMemberRecord>& members, std::string_view session_id,
    std::string_view member_id);
runtime_records::CollabMemberRecord* find_session_member(std::vector<runtime_records::CollabMemberRecord>& members,
                                                        std::string_view session_id, std::string_view member_id);

}  // namespace vantor::runtime::collab_runtime
