#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"

namespace vantor::persistence {

// The text every store accessor fails with once the store lock is damaged.
using ::vantor::kStoreLockPoisoned;

// Runs `read(const AppStore&)` under the store lock and returns its result (a plain
// value is wrapped in Result). Fails with "状态锁已损坏" without calling it when the lock
// is damaged. `read` must not call the accessors itself or wait on anything that needs
// the store lock.
template <class F>
auto with_store(const AppState& state, F&& read) {
  return std::as_const(*state.store).with([&](const store::AppStore& store) { return read(store); },
                                          kStoreLockPoisoned);
}

// Where the store stands in its history of changes: which store lock it is and how many
// accesses that may change it have been made. Every mutable access moves the count
// under the store lock, whichever path it takes, so two marks read under the lock that
// are equal mean the store is as it was; one apart, that exactly one change was made.
struct StoreWriteMark {
  std::uint64_t store = 0;  // 0: no store known
  std::uint64_t writes = 0;
  bool operator==(const StoreWriteMark&) const = default;
};

// Exact when called inside a store accessor's callback (the lock is held), including
// the change's own: inside `with_store_mut` it is the mark that change produced.
inline StoreWriteMark store_write_mark(const AppState& state) {
  return StoreWriteMark{state.store->instance(), state.store->writes()};
}

// What `with_store_mut` does after a successful change, with the store lock still held
// (retention: the newest 10,000 sessions stay) and after releasing it (each removed
// session's runtime files and run state are dropped, then a save is scheduled).
std::vector<std::string> enforce_retention_after_change(store::AppStore& store);
void after_store_change(AppState& state, const std::vector<std::string>& removed_session_ids);

// Runs `change(AppStore&)` under the store lock. On success the chat-session retention
// runs, the removed sessions' files and run states are cleaned up and a save is
// scheduled; a change that fails returns its error and triggers none of that.
template <class F>
auto with_store_mut(AppState& state, F&& change) {
  std::vector<std::string> removed;
  auto result = state.store->with(
      [&](store::AppStore& store) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, store::AppStore&>>) {
          change(store);
          removed = enforce_retention_after_change(store);
        } else {
          auto outcome = change(store);
          if constexpr (requires { outcome.error(); }) {
            if (!outcome.has_value()) return outcome;
          }
          removed = enforce_retention_after_change(store);
          return outcome;
        }
      },
      kStoreLockPoisoned);
  if (result.has_value()) after_store_change(state, removed);
  return result;
}

// Counts one more revision to save and starts the background save job unless one is
// already pending (that job sees the new revision and saves again). Never blocks.
void schedule_store_persist(AppState& state);

// Deletes the runtime bundle and transcript files of a session that the retention
// removed. The session runtime store installs its `remove_session_bundle` here at
// start-up; until then removed sessions leave their runtime files behind. Failures are
// the remover's own business: the result is not looked at.
using SessionBundleRemover = std::function<void(AppState& state, const std::string& session_id)>;
void set_session_bundle_remover(SessionBundleRemover remover);

}  // namespace vantor::persistence
