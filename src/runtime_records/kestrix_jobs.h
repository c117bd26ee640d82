#pragma once

// The Kestrix scheduler's job records: definitions (store list "kestrixJobDefinitions")
// and executions, one per run of a definition ("kestrixJobExecutions").
//
// Written with every key in declaration order (absent values as null, empty lists as
// []); JSON values inside are written with their object keys sorted. Times are decimal
// strings of epoch milliseconds. No key is required on reading: a missing key takes the
// member's default (a definition's `payload` then is null, and a present null stays).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// One job that may run. Its `payload` holds the job's parameters and, while the runner
// holds the job back, a `cooldown` member.
struct KestrixJobDefinitionRecord {
  std::string id;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_task_id;
  std::string kind;
  std::string title;
  bool enabled = false;
  std::optional<std::string> owner_context_id;
  std::string runtime_mode;
  std::string trigger_kind;
  std::string progression_kind;
  Json payload;  // null by default
  std::optional<std::string> next_due_at;
  std::optional<std::string> last_enqueued_at;
  std::optional<std::string> definition_fingerprint;
  std::optional<std::string> task_contract_version;
  std::optional<std::string> agent_intent_ref;
  std::optional<std::string> policy_signature;
  std::optional<std::string> owner_scope;
  std::optional<std::string> created_by;
  std::optional<std::string> creator_mode;
  bool requires_confirmation = false;
  std::optional<std::string> draft_id;
  std::optional<std::string> timezone;
  std::optional<std::string> missed_run_policy;
  std::string created_at;
  std::string updated_at;

  bool operator==(const KestrixJobDefinitionRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixJobDefinitionRecord);

// One run of a definition, from enqueueing to its end: lease, heartbeat, attempts,
// retry, cancellation, dead letter and archive bookkeeping.
struct KestrixJobExecutionRecord {
  std::string id;
  std::string definition_id;
  std::optional<std::string> run_id;
  std::string status;
  std::int64_t attempt_count = 0;
  std::int64_t attempt_no = 0;
  std::optional<std::string> worker_id;
  std::string worker_mode;
  std::optional<std::string> session_id;
  std::optional<std::string> runtime_task_id;
  std::optional<std::string> scheduled_for_at;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> trigger;
  std::optional<std::string> started_at;
  std::optional<std::string> last_heartbeat_at;
  std::optional<std::int64_t> heartbeat_timeout_ms;
  std::optional<std::string> completed_at;
  std::optional<std::string> last_error;
  std::optional<Json> input_snapshot;
  std::optional<std::string> output_summary;
  std::vector<Json> artifacts;
  std::vector<Json> checkpoints;
  std::optional<std::string> retry_not_before_at;
  std::optional<std::string> retry_bucket;
  std::optional<std::string> cancel_requested_at;
  std::optional<std::string> cancel_reason;
  std::optional<std::string> dead_lettered_at;
  std::optional<std::string> archived_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const KestrixJobExecutionRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KestrixJobExecutionRecord);

}  // namespace vantor::runtime_records
