#include "persistence/store_access.h"

namespace vantor::persistence {

std::vector<std::string> enforce_retention_after_change(AppStore&) {
  // Session retention arrives with the session manager; until then nothing is removed.
  return {};
}

void after_store_change(AppState& state, const std::vector<std::string>& removed_session_ids) {
  if (!removed_session_ids.empty()) {
    state.chat_runtime_states.with(
        [&](auto& states) {
          for (const auto& id : removed_session_ids) states.erase(id);
        },
        kStoreLockPoisoned);
  }
  schedule_store_persist(state);
}

void schedule_store_persist(AppState& state) {
  // The background save job arrives with the store persistence; the revision already
  // counts every change it will have to write.
  state.store_revision->fetch_add(1);
}

}  // namespace vantor::persistence
