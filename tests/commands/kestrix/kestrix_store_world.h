#pragma once

// A store under test for the Kestrix store steps: an application state over a store
// the test fills, in a home folder of its own, and sample tasks to fill it with.

#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "persistence/store_access.h"
#include "runtime_records/kestrix_state.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix::testing_support {

struct KestrixStoreWorld {
  testing::TempHome home;
  AppState state;

  explicit KestrixStoreWorld(store::AppStore store = {})
      : state(home.root() / "Vantor" / "vantor-state.json", std::move(store)) {}

  store::AppStore store() {
    return *persistence::with_store(state, [](const store::AppStore& current) { return current; });
  }
  // Breaks the store lock as a step that threw under it would.
  void poison() {
    EXPECT_THROW((void)state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
                 std::runtime_error);
  }
};

// An enabled interval task made at "1000".
inline runtime_records::KestrixScheduledTaskRecord sample_scheduled_task(std::string id, std::string name = "daily digest") {
  runtime_records::KestrixScheduledTaskRecord task;
  task.id = std::move(id);
  task.name = std::move(name);
  task.enabled = true;
  task.mode = "interval";
  task.prompt = "summarise";
  task.interval_minutes = 30;
  task.created_at = "1000";
  task.updated_at = "1000";
  return task;
}

// An enabled, running task of five rounds made at "1000".
inline runtime_records::KestrixLongCycleTaskRecord sample_long_cycle_task(std::string id) {
  runtime_records::KestrixLongCycleTaskRecord task;
  task.id = std::move(id);
  task.name = "grow channel";
  task.enabled = true;
  task.status = "running";
  task.objective = "grow";
  task.step_prompt = "next step";
  task.interval_minutes = 60;
  task.total_rounds = 5;
  task.created_at = "1000";
  task.updated_at = "1000";
  return task;
}

}  // namespace vantor::commands::kestrix::testing_support
