#include "runtime/collab_runtime/task_lifecycle.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/member_task_plan.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_status.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

using runtime::types::CollabMemberRecord;
using runtime::types::CollabTaskRecord;

namespace {

// The status an action word leads to, or none for an unknown word.
std::optional<std::string_view> action_target(std::string_view action) {
  if (action == "claim") return "claimed";
  if (action == "start") return "running";
  if (action == "complete") return "completed";
  if (action == "fail") return "failed";
  if (action == "cancel") return "cancelled";
  if (action == "wait-review" || action == "waiting-for-review") return "waiting_for_review";
  return std::nullopt;
}

void clear_lease(CollabTaskRecord& task) {
  task.lease_owner.reset();
  task.lease_expires_at.reset();
}

void write_action_fields(CollabTaskRecord& task, const Json& payload, std::string_view action) {
  const auto result_summary = [&] {
    if (auto summary = value_string(payload, "resultSummary")) return summary;
    return value_string(payload, "summary");
  };
  const auto failure_reason = [&] {
    if (auto reason = value_string(payload, "failureReason")) return reason;
    return value_string(payload, "reason");
  };
  if (action == "claim") {
    if (auto member = value_string(payload, "memberId")) task.member_id = std::move(member);
    if (auto agent = value_string(payload, "assigneeAgentId")) task.assignee_agent_id = std::move(agent);
    if (auto owner = value_string(payload, "leaseOwner")) {
      task.lease_owner = std::move(owner);
    } else if (task.member_id) {
      task.lease_owner = task.member_id;
    } else {
      task.lease_owner = task.assignee_agent_id;
    }
    task.lease_expires_at = value_i64(payload);
  } else if (action == "start") {
    if (auto owner = value_string(payload, "leaseOwner")) task.lease_owner = std::move(owner);
    if (auto expires = value_i64(payload)) task.lease_expires_at = expires;
  } else if (action == "complete") {
    if (auto summary = result_summary()) task.result_summary = std::move(summary);
    clear_lease(task);
  } else if (action == "fail") {
    if (auto reason = failure_reason()) task.failure_reason = std::move(reason);
    if (auto summary = result_summary()) task.result_summary = std::move(summary);
    clear_lease(task);
  } else if (action == "cancel") {
    task.failure_reason = failure_reason().value_or("cancelled");
    clear_lease(task);
  } else {
    clear_lease(task);
  }
}

void write_common_fields(CollabTaskRecord& task, const Json& payload) {
  if (auto resume = value_string(payload, "sessionResumeId")) task.session_resume_id = std::move(resume);
  if (auto work_dir = value_string(payload, "workDir")) task.work_dir = std::move(work_dir);
  if (auto artifacts = payload_field(payload, "artifacts"); artifacts && artifacts->is_array()) {
    task.artifacts = payload_array(payload, "artifacts");
  }
  if (payload_field(payload, "artifactIds")) task.artifact_ids = payload_text_list(payload, "artifactIds");
  if (auto percent = payload_i64(payload, "progressPercent")) {
    task.progress_percent = std::clamp<std::int64_t>(*percent, 0, 100);
  }
  if (auto metadata = payload_field(payload, "metadata"); metadata && metadata->is_object()) {
    task.metadata = merge_task_metadata(std::move(task.metadata), std::move(*metadata));
  }
}

}  // namespace

std::optional<std::string> value_string(const Json& payload, std::string_view key) {
  return payload_text(payload, key);
}

std::optional<std::int64_t> value_i64(const Json& payload) { return payload_i64(payload, "leaseExpiresAt"); }

std::optional<Json> merge_task_metadata(std::optional<Json> current, Json patch) {
  Json merged = Json::object();
  if (current && current->is_object()) merged = std::move(*current);
  if (patch.is_object()) {
    for (auto& [key, value] : patch.items()) merged[key] = std::move(value);
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

Result<CollabTaskRecord> transition_collab_task(AppStore& store, const Json& payload, std::string_view action,
                                                ReviewHold hold) {
  const auto task_id = value_string(payload, "taskId");
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  const std::string session_id = stored->session_id;
  const std::optional<std::string> previous_member = stored->member_id;
  const auto member_id = value_string(payload, "memberId");
  if (member_id) {
    if (find_session_member(store.collab_members, session_id, *member_id) == nullptr) {
      return fail("协作成员不存在或不属于该会话");
    }
  }
  const std::int64_t now = now_i64();
  const auto target = action_target(action);
  if (!target) return fail("未知任务生命周期动作：" + std::string(action));
  const std::string current = trim_text(stored->status).empty() ? std::string("todo") : stored->status;
  if (action == "claim") {
    if (current == "claimed" || current == "running" || current == "completed" || current == "failed" ||
        current == "cancelled") {
      return fail("任务已经被领取或已结束");
    }
    if (member_id && previous_member && *member_id != *previous_member) return fail("任务已分配给其他成员");
  }
  if (!valid_task_transition(current, *target)) return fail(illegal_task_transition(current, *target));
  // A task handed in for review waits for the human decision: no one else may move it.
  if (hold == ReviewHold::enforced && current != *target && task_held_by_pending_docket(store, *task_id)) {
    return fail(illegal_task_transition(current, *target));
  }

  // Claiming and starting fill a member's executor threads as much as a patch does.
  if (const auto executor = member_id ? member_id : previous_member) {
    if (auto capacity = validate_member_executor_capacity(store, session_id, *executor, *target, *task_id);
        !capacity) {
      return fail(capacity.error());
    }
  }

  CollabTaskRecord& task = *find_collab_task(store, *task_id);
  normalize_task_defaults(task);
  write_action_fields(task, payload, action);
  write_common_fields(task, payload);
  apply_task_status(task, std::string(*target), now);

  // Dependents of a task completed here must not wait for some later patch of the session.
  return finish_task_change(store, *task_id, session_id, previous_member, now);
}

Result<CollabTaskRecord> retry_collab_task(AppStore& store, const Json& payload) {
  const auto task_id = value_string(payload, "taskId");
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  CollabTaskRecord retry = *stored;
  normalize_task_defaults(retry);
  if (retry.attempt >= retry.max_attempts) return fail("任务已达到最大重试次数");
  const std::int64_t now = now_i64();
  retry.id = unique_record_id(store.collab_tasks, "collab-task");
  retry.parent_task_id = stored->id;
  retry.status = value_string(payload, "status").value_or("queued");
  retry.attempt += 1;
  retry.lease_owner.reset();
  retry.lease_expires_at.reset();
  retry.failure_reason.reset();
  retry.result_summary.reset();
  retry.progress_percent.reset();
  retry.started_at.reset();
  retry.completed_at.reset();
  retry.created_at = now;
  retry.updated_at = now;
  if (auto metadata = payload_field(payload, "metadata"); metadata && metadata->is_object()) {
    retry.metadata = merge_task_metadata(std::move(retry.metadata), std::move(*metadata));
  }
  store.collab_tasks.push_back(retry);
  if (auto* session = find_collab_session(store, retry.session_id)) session->updated_at = now;
  return retry;
}

}  // namespace vantor::runtime::collab_runtime
