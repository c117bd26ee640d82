#pragma once

// The records of agent teams (collaboration sessions): sessions, members, tasks, mailbox
// messages and progress reports, kept in the store lists "collabSessions",
// "collabMembers", "collabTasks", "collabMailboxMessages" and "collabProgressReports",
// and the snapshot of one session that is sent out but never stored.
//
// Written with every key in declaration order (absent values as null, empty lists as []).
// No key is required on reading: a missing key takes the empty value of its field (the
// collaboration runtime's own defaults are applied by that runtime, not here). Times are
// epoch milliseconds held as JSON integers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// One team.
struct CollabSessionRecord {
  std::string id;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> coordinator_member_id;
  std::optional<std::string> workspace_root;
  std::string title;
  std::string objective;
  std::string status;
  std::string runtime_mode;
  std::string source;
  std::optional<Json> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;

  bool operator==(const CollabSessionRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabSessionRecord);

// One member of a team.
struct CollabMemberRecord {
  std::string id;
  std::string session_id;
  std::string display_name;
  std::string role_id;
  std::string source_kind;
  std::string backend;
  std::string adapter_kind;
  std::string status;
  std::optional<std::string> current_task_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> runtime_id;
  std::vector<std::string> capabilities;
  std::vector<std::string> allowed_tools;
  std::optional<Json> desired_model_config;
  std::optional<Json> current_model_config;
  std::int64_t progress_interval_ms = 0;
  std::int64_t report_interval_seconds = 0;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::int64_t> last_report_at;
  std::optional<std::int64_t> last_activity_at;
  std::optional<std::string> last_error;
  std::optional<Json> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const CollabMemberRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabMemberRecord);

// One unit of work inside a team session. `status` is one of "todo", "ready", "queued",
// "backlog", "claimed", "running", "blocked", "waiting_for_review", "completed",
// "failed", "cancelled" where the collaboration runtime sets it; any text is kept.
struct CollabTaskRecord {
  std::string id;
  std::string session_id;
  std::optional<std::string> parent_task_id;
  std::string source;
  std::optional<std::string> member_id;
  std::optional<std::string> assignee_agent_id;
  std::optional<std::string> reviewer_member_id;
  std::string title;
  std::string objective;
  std::string description;
  std::string status;
  std::int64_t priority = 0;
  std::string task_type;
  std::vector<std::string> depends_on_task_ids;
  std::vector<std::string> blocked_by_task_ids;
  std::vector<std::string> blocks_task_ids;
  std::optional<std::string> runtime_task_id;
  std::optional<std::string> external_task_ref;
  std::int64_t attempt = 0;
  std::int64_t max_attempts = 0;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_expires_at;
  std::optional<std::string> session_resume_id;
  std::optional<std::string> work_dir;
  std::optional<std::string> failure_reason;
  std::optional<std::string> result_summary;
  std::optional<std::int64_t> progress_percent;
  std::vector<Json> artifacts;
  std::vector<std::string> artifact_ids;
  std::optional<std::int64_t> due_at;
  std::optional<Json> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;

  bool operator==(const CollabTaskRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabTaskRecord);

// One message in a session's mailbox.
struct CollabMailboxMessageRecord {
  std::string id;
  std::string session_id;
  std::optional<std::string> from_member_id;
  std::optional<std::string> to_member_id;
  std::string from_kind;
  std::optional<std::string> task_id;
  std::string kind;
  std::string message_type;
  std::string status;
  std::optional<std::string> subject;
  std::string body;
  std::vector<std::string> attachment_refs;
  std::optional<Json> payload;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> read_at;

  bool operator==(const CollabMailboxMessageRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabMailboxMessageRecord);

// One progress report of a member.
struct CollabProgressReportRecord {
  std::string id;
  std::string session_id;
  std::string member_id;
  std::optional<std::string> task_id;
  std::string report_type;
  std::string status;
  std::string summary;
  std::optional<std::string> next_action;
  std::vector<std::string> next_steps;
  std::optional<std::int64_t> progress_percent;
  std::vector<std::string> blockers;
  std::vector<Json> artifacts;
  std::vector<std::string> artifact_ids;
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  bool operator==(const CollabProgressReportRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabProgressReportRecord);

// One session with its members, tasks, mailbox messages and reports at one moment.
// Only ever written (as a JSON value its keys read mailbox, members, reports, session,
// tasks).
struct CollabSessionSnapshot {
  CollabSessionRecord session;
  std::vector<CollabMemberRecord> members;
  std::vector<CollabTaskRecord> tasks;
  std::vector<CollabMailboxMessageRecord> mailbox;
  std::vector<CollabProgressReportRecord> reports;

  bool operator==(const CollabSessionSnapshot&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CollabSessionSnapshot);

}  // namespace vantor::runtime_records
