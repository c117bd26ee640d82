#pragma once

// The Kestrix runner state (store key "kestrixState", one object) with its scheduled
// tasks, long-cycle tasks and content projects.
//
// Written with every key in declaration order (absent values as null, empty lists as
// []); JSON values inside are written with their object keys sorted. Times are decimal
// strings of epoch milliseconds. On reading, the runner state and both task records
// require every key that is not optional (their array forms need every element); a
// project requires nothing and takes its empty value for missing keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// One scheduled automation task. `mode` is "interval", "daily", "weekly" or "once" where
// the scheduler sets it; no content is checked here.
struct KestrixScheduledTaskRecord {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string mode;
  std::string prompt;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::string> time;  // "%H:%M"
  std::optional<std::vector<std::int64_t>> weekdays;
  std::optional<std::string> run_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_result;
  std::optional<std::string> last_error;
  std::optional<std::string> next_run_at;

  bool operator==(const KestrixScheduledTaskRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixScheduledTaskRecord);

// One goal worked on in a fixed number of rounds.
struct KestrixLongCycleTaskRecord {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string status;
  std::string objective;
  std::string step_prompt;
  std::optional<std::string> project_id;
  std::int64_t interval_minutes = 0;
  std::int64_t total_rounds = 0;
  std::int64_t completed_rounds = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_result;
  std::optional<std::string> last_error;
  std::optional<std::string> next_run_at;

  bool operator==(const KestrixLongCycleTaskRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixLongCycleTaskRecord);

// One content project carried out by a multi-agent run. `createdAt` may be absent while
// `updatedAt` is always a text.
struct KestrixProjectRecord {
  std::string id;
  std::string goal;
  std::optional<std::string> platform;
  std::optional<std::string> task_type;
  std::string status;
  std::optional<std::string> run_id;
  std::optional<std::string> graph_id;
  std::optional<std::string> runtime_task_id;
  std::optional<std::string> collab_session_id;
  std::optional<std::string> content_format;
  std::optional<std::string> artifact_path;
  std::vector<Json> artifacts;
  std::vector<Json> checkpoints;
  std::vector<Json> learning_candidates;
  std::vector<Json> skill_runs;
  std::optional<Json> metadata;
  std::optional<std::string> created_at;
  std::string updated_at;

  bool operator==(const KestrixProjectRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixProjectRecord);

// The heartbeat settings of the default runner state: enabled, a 30-minute interval,
// reports to the main session, empty reports suppressed.
Json default_kestrix_heartbeat();

// The runner state. A default-constructed record is the default runner state, which the
// default store document holds; a stored runner state must be complete to be read.
struct KestrixStateRecord {
  bool enabled = false;
  std::string lock_state = "owner";
  std::optional<std::string> blocked_by;
  std::int64_t interval_minutes = 20;
  bool keep_alive_when_no_window = true;
  std::int64_t max_projects_per_tick = 1;
  std::int64_t max_automation_per_tick = 2;
  bool is_ticking = false;
  std::optional<std::string> current_project_id;
  std::optional<std::string> current_automation_task_id;
  std::optional<std::string> next_automation_fire_at;
  std::vector<std::string> in_flight_task_ids;
  std::vector<std::string> in_flight_long_cycle_task_ids;
  bool heartbeat_in_flight = false;
  std::optional<std::string> last_tick_at;
  std::optional<std::string> next_tick_at;
  std::optional<std::string> next_maintenance_at;
  std::optional<std::string> last_error = "Kestrix runner is idle.";
  Json heartbeat = default_kestrix_heartbeat();  // any JSON value, null included
  std::vector<KestrixScheduledTaskRecord> scheduled_tasks;
  std::vector<KestrixLongCycleTaskRecord> long_cycle_tasks;
  std::vector<KestrixProjectRecord> projects;

  bool operator==(const KestrixStateRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixStateRecord);

}  // namespace vantor::runtime_records
