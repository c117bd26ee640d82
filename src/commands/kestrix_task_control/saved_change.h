#pragma once

#include <utility>

#include "persistence/saved_store_change.h"

namespace vantor::commands::kestrix_task_control {

// The parts of the store a Kestrix task or runner change touches: the runner state with
// its tasks, the job definitions kept in step with them, and the review dockets of task
// drafts with their decisions.
template <class Step>
auto saved_kestrix_change(AppState& state, Step&& step) {
  return persistence::saved_store_change<&store::AppStore::kestrix_state, &store::AppStore::kestrix_job_definitions,
                                         &store::AppStore::review_dockets, &store::AppStore::review_decisions>(
      state, std::forward<Step>(step));
}

// Several Kestrix changes (each a `saved_kestrix_change`) saved once, as one.
template <class Steps>
auto one_saved_kestrix_change(AppState& state, Steps&& steps) {
  return persistence::one_saved_store_change<&store::AppStore::kestrix_state, &store::AppStore::kestrix_job_definitions,
                                             &store::AppStore::review_dockets, &store::AppStore::review_decisions>(
      state, std::forward<Steps>(steps));
}

// `saved_kestrix_change` of one change under the store lock.
template <class Change>
auto saved_kestrix_store_change(AppState& state, Change&& change) {
  return saved_kestrix_change(state,
                              [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

}  // namespace vantor::commands::kestrix_task_control
