#pragma once

// A session channel answers its change only once the change is on disk. The chat
// sessions are copied before the channel's write step (and the history of the sessions
// whose records the step may drop or change); after the step the store is saved at
// once, and when that save fails (a full disk) the sessions the step changed, added or
// removed are put back as they were, so nothing the caller was told failed is shown or
// written later.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::sessions {

class SessionsBeforeChange {
 public:
  // Copies the chat sessions, and every record of the sessions in `history_of`, under
  // the store lock.
  static Result<SessionsBeforeChange> take(AppState& state, const std::vector<std::string>& history_of);

  // Saves the store synchronously. When the save fails, puts back the sessions the step
  // changed since `take` and answers the save's error.
  Result<void> save_or_put_back(AppState& state);

  // Puts back the sessions changed since `take` (for a disk step after the save that
  // failed). A session the step added leaves the store, with the file a save may have
  // written for it.
  void put_back(AppState& state);

 private:
  struct Touched {
    std::string id;
    std::optional<store::ChatSessionRecord> before;  // none: the step added the session
    std::size_t position = 0;
    bool had_file = true;  // an added session's live file was there before the save
  };
  void note_touched(const store::AppStore& store);

  std::vector<store::ChatSessionRecord> sessions_;
  std::vector<std::string> history_of_;
  store::AppStore history_;  // only the per-session record lists, of `history_of_`
  std::vector<Touched> touched_;
  bool noted_ = false;
};

// Runs `step()` (a write step answering a Result) as a change saved before it is
// answered: the step's error, or the save's error with the change put back, or the
// step's value.
template <class Step>
auto saved_session_change(AppState& state, const std::vector<std::string>& history_of, Step&& step)
    -> std::invoke_result_t<Step&> {
  auto before = SessionsBeforeChange::take(state, history_of);
  if (!before) return fail(before.error());
  auto changed = step();
  if (!changed) return changed;
  if (auto saved = before->save_or_put_back(state); !saved) return fail(saved.error());
  return changed;
}

}  // namespace vantor::commands::sessions
