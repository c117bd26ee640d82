/*
 * Carries out what follows a store change: retention under the store lock, then, after its
 * release, clean-up for the removed ids and a background save request. The bundle remover has its
 * own mutex, apart from the store lock.
 */
#include "persistence/store_access.h"

#include <mutex>

#include "persistence/session_retention.h"
#include "persistence/store_save.h"
#include "runtime_records/chat_runtime_state.h"

namespace vantor::persistence {

namespace {

std::mutex remover_lock;
SessionBundleRemover& installed_remover() {
  static SessionBundleRemover remover;
  return remover;
}

SessionBundleRemover current_remover() {
  std::lock_guard lock(remover_lock);
  return installed_remover();
}

}  // namespace

void set_session_bundle_remover(SessionBundleRemover remover) {
  std::lock_guard lock(remover_lock);
  installed_remover() = std::move(remover);
}

std::vector<std::string> enforce_retention_after_change(store::AppStore& store) {
  return persistence::enforce_default_retention(store);
}

void after_store_change(AppState& state, const std::vector<std::string>& removed_session_ids) {
  if (!removed_session_ids.empty()) {
    // Working on a copy leaves `remover_lock` free while the callbacks run, so a slow remover does
    // not hold up `set_session_bundle_remover`.
    const SessionBundleRemover remover = current_remover();
    for (const auto& id : removed_session_ids) {
      if (remover) remover(state, id);
      // A damaged run-state lock only skips this clean-up.
      (void)state.chat_runtime_states.with([&](auto& states) { states.erase(id); }, "chat runtime state lock 已损坏");
    }
  }
  schedule_store_persist(state);
}

void schedule_store_persist(AppState& state) {
  BackgroundSaveTarget target{state.store_path, state.store, state.store_revision,
                              state.store_save_pending};
  target.revision->fetch_add(1);
  // `exchange` hands back the old flag, so of several callers arriving together only the one that
  // found false starts a job; the others have already raised the revision.
  if (target.pending->exchange(true)) return;
  start_background_save_job(std::move(target));
}

}  // namespace vantor::persistence
