#pragma once

// A small Kestrix world for the runner pass and loop tests: a store with the Kestrix
// state switched on, definitions and queued executions, an event recorder as the app
// handle and stand-in Kestrix runs.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "scheduler/job_runtime.h"
#include "scheduler/runner_pass.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::scheduler::runner_world {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;

// An enabled definition without a source task whose run writes about `title`; due at
// `next_due_at` when given.
inline KestrixJobDefinitionRecord agent_task_definition(const std::string& id, const std::string& title,
                                                        std::optional<std::string> next_due_at) {
  KestrixJobDefinitionRecord definition;
  definition.id = id;
  definition.kind = "agent-task";
  definition.title = title;
  definition.enabled = true;
  definition.runtime_mode = "kestrix";
  definition.trigger_kind = "schedule";
  definition.progression_kind = "single";
  definition.payload = Json{{"prompt", "write about " + title}};
  definition.next_due_at = std::move(next_due_at);
  definition.created_at = now_iso();
  definition.updated_at = definition.created_at;
  return definition;
}

struct RunnerWorld {
  testing::TempHome home;
  testing::EventRecorder app;
  std::unique_ptr<AppState> state;

  explicit RunnerWorld(bool enabled = true, bool ticking = true) {
    store::AppStore store{};
    store.kestrix_state.enabled = enabled;
    store.kestrix_state.is_ticking = ticking;
    store.kestrix_state.next_maintenance_at = std::to_string(now_ms() + 3'600'000);
    // A workspace, so the memory maintenance a tick starts finds its memory folder.
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.config() / "Vantor" / "vantor-state.json", std::move(store));
  }

  template <class F>
  auto change(F&& step) {
    return *persistence::with_store_mut(*state, std::forward<F>(step));
  }
  template <class F>
  auto read(F&& step) const {
    return *persistence::with_store(*state, std::forward<F>(step));
  }

  // A definition without a source task; due at `next_due_at` when given.
  void add_definition(const std::string& id, const std::string& title,
                      std::optional<std::string> next_due_at = std::nullopt);

  // A queued execution of the definition; its id.
  std::string add_queued_execution(const std::string& definition_id) {
    return change([&](store::AppStore& store) {
      const KestrixJobDefinitionRecord* definition = nullptr;
      for (const auto& item : store.kestrix_job_definitions) {
        if (item.id == definition_id) definition = &item;
      }
      auto execution = job_runtime::create_execution_record(*definition, now_iso(), std::nullopt, "manual",
                                                            Json::object());
      job_runtime::make_execution_id_unique(execution, store.kestrix_job_executions);
      store.kestrix_job_executions.push_back(execution);
      return execution.id;
    });
  }

  KestrixJobExecutionRecord execution(const std::string& id) const {
    return read([&](const store::AppStore& store) {
      for (const auto& item : store.kestrix_job_executions) {
        if (item.id == id) return item;
      }
      return KestrixJobExecutionRecord{};
    });
  }

  std::string status_of(const std::string& id) const { return execution(id).status; }

  // Makes the retrying executions claimable again, as the scheduler does once their
  // back-off has passed.
  void requeue_retries() {
    change([](store::AppStore& store) { job_runtime::requeue_retrying_job_executions(store, now_ms() + 60'000); });
  }
};

inline void RunnerWorld::add_definition(const std::string& id, const std::string& title,
                                        std::optional<std::string> next_due_at) {
  auto definition = agent_task_definition(id, title, std::move(next_due_at));
  change([&](store::AppStore& store) { store.kestrix_job_definitions.push_back(definition); });
}

// The events as short labels, in order: "runner-status", the checkpoint types of
// "runtime:checkpoint" envelopes and the event types of Kestrix task events.
inline std::vector<std::string> event_labels(const testing::EventRecorder& app) {
  std::vector<std::string> labels;
  for (const auto& event : app.events()) {
    if (event.name == "kestrix:runner-status") {
      labels.push_back("runner-status");
    } else if (event.name == "kestrix:task-event") {
      labels.push_back(event.payload.value("eventType", ""));
    } else if (event.name == "runtime:event" && event.payload.value("eventType", "") == "runtime:checkpoint") {
      labels.push_back(event.payload["payload"].value("checkpointType", ""));
    }
  }
  return labels;
}

// The payloads of the "runtime:checkpoint" envelopes of one checkpoint type, with the
// envelope's taskId beside them as "taskId".
inline std::vector<Json> checkpoints_of(const testing::EventRecorder& app, const std::string& type) {
  std::vector<Json> found;
  for (const auto& payload : app.payloads_of("runtime:event")) {
    if (payload.value("eventType", "") != "runtime:checkpoint") continue;
    if (payload["payload"].value("checkpointType", "") != type) continue;
    Json item = payload["payload"];
    item["taskId"] = payload["taskId"];
    found.push_back(std::move(item));
  }
  return found;
}

// A run that answers `value` and remembers the status its execution had meanwhile.
struct RecordingRun {
  std::shared_ptr<std::vector<std::string>> titles = std::make_shared<std::vector<std::string>>();

  job_runtime::KestrixTaskRun answering(Result<Json> outcome) const {
    auto seen = titles;
    return [seen, outcome](const state::AppHandle&, AppState&, std::string, const std::string&,
                           const std::optional<std::string>&, const std::optional<std::string>&,
                           const std::string& title) {
      seen->push_back(title);
      return outcome;
    };
  }
};

// A gate a stand-in run waits at until the test opens it.
class RunLatch {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_arrived(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace vantor::scheduler::runner_world
