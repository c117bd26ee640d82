#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

// The links of a work item to projects, chat sessions and runtime tasks.
struct WorkRefsRecord {
  std::vector<std::string> project_ids;
  std::vector<std::string> session_ids;
  std::vector<std::string> task_ids;

  bool operator==(const WorkRefsRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WorkRefsRecord);

// The schedule of a work item. Mode "none" means unscheduled; other modes and every
// other field come from the work-item files and are carried unchanged.
struct WorkScheduleRecord {
  std::string mode = "none";
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::string> time;
  std::optional<std::vector<std::int64_t>> weekdays;  // no range imposed
  std::optional<std::string> run_at;
  std::optional<std::string> next_run_at;
  std::optional<std::int64_t> completed_rounds;
  std::optional<std::int64_t> total_rounds;

  bool operator==(const WorkScheduleRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WorkScheduleRecord);

// One entry of the work log and task list (store key "workItems"). Both written forms
// hold all fifteen keys, absent optional values as null.
struct WorkItemRecord {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> summary;
  std::string status;
  std::string effective_status;
  std::int64_t priority = 0;
  std::string type;
  std::vector<std::string> blocked_by;
  WorkRefsRecord refs;
  std::optional<Json> metadata;  // null reads as absent
  WorkScheduleRecord schedule;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;

  bool operator==(const WorkItemRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WorkItemRecord);

}  // namespace vantor::store
