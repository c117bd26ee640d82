#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "persistence/save_ledger.h"
#include "persistence/session_record_writes.h"
#include "persistence/session_retention.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::persistence {

namespace detail {

template <class F>
auto with_store_mut_noting(AppState& state, const std::vector<std::string_view>& session_ids, bool appended_only,
                           F&& change) {
  return with_store_mut(state, [&](store::AppStore& store) {
    auto note = [&] {
      // The retention after the change removes nothing from a store within its limit;
      // a change that grew the store beyond it counts as touching every session.
      if (store.chat_sessions.size() <= persistence::kDefaultSessionRetention) {
        const StoreWriteMark mark = store_write_mark(state);
        note_write_touching_sessions(state.store_path, mark.store, mark.writes, session_ids, appended_only);
        note_session_records_write(mark.store, mark.writes, session_ids, appended_only);
      }
    };
    if constexpr (std::is_void_v<std::invoke_result_t<F&, store::AppStore&>>) {
      change(store);
      note();
    } else {
      auto outcome = change(store);
      note();
      return outcome;
    }
  });
}

}  // namespace detail

// Runs `change(AppStore&)` as `with_store_mut` does, for a change that touches no chat
// session and no per-session record but those of the sessions named (none: a change
// that leaves the sessions alone, such as a status in the settings). The save that
// follows then compares only those sessions with what the last save wrote, instead of
// every session the store holds. A change that may touch any other session, or whose
// sessions are known only inside it, goes through `with_store_mut`: the save then
// compares them all.
template <class F>
auto with_store_mut_touching(AppState& state, const std::vector<std::string_view>& session_ids, F&& change) {
  return detail::with_store_mut_noting(state, session_ids, false, std::forward<F>(change));
}

// The same, for a change that also keeps every record the named sessions already have:
// it adds messages, transcript records, checkpoints and tool results only at the ends of
// those lists (pushed back), and may change nothing else of the sessions but their
// entries in `chatSessions` and their context records. The save that follows then
// compares only the records added after those the last save found, instead of the
// session's whole history.
template <class F>
auto with_store_mut_appending(AppState& state, const std::vector<std::string_view>& session_ids, F&& change) {
  return detail::with_store_mut_noting(state, session_ids, true, std::forward<F>(change));
}

}  // namespace vantor::persistence
