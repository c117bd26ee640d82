#pragma once

// The store writes that said which sessions they may change (see
// `with_store_mut_touching` and `with_store_mut_appending`), kept for the
// readers that keep something derived from one session's records between two
// calls: with it they can tell that every write since they looked only added
// records at the ends of that session's lists, or left its records alone, and
// add only what came since.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantor::persistence {

// Notes that the write numbered `write` of the store `store` changed no
// per-session record but those of `session_ids`, and whether it only appended
// them. Called under the store lock, inside that write.
void note_session_records_write(std::uint64_t store, std::uint64_t write,
                                const std::vector<std::string_view>& session_ids, bool appended_only);

// True when every write of the store `store` numbered after `from` up to `to`
// was noted, and each named no session or only `session_id` and only appended
// to it. Writes that were not noted (any `with_store_mut`, a load) or that fell
// out of the short log count as changing every session.
bool session_records_only_appended_since(std::uint64_t store, std::uint64_t from, std::uint64_t to,
                                         std::string_view session_id);

}  // namespace vantor::persistence
