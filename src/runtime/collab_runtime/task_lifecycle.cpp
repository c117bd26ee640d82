#include "runtime/collab_runtime/task_lifecycle.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/member_task_plan.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_status.h"
#include "store/app_store.h"

namespace vantor {

VANTOR_RECORD(runtime::collab_runtime::CollabTaskTransitionRequest, "CollabTaskTransitionRequest",
    optional("taskId", &R::task_id), optional("memberId", &R::member_id),
    optional("assigneeAgentId", &R::assignee_agent_id), optional("leaseOwner", &R::lease_owner),
    optional("leaseExpiresAt", &R::lease_expires_at), optional("resultSummary", &R::result_summary),
    optional("summary", &R::summary), optional("failureReason", &R::failure_reason),
    optional("reason", &R::reason), optional("sessionResumeId", &R::session_resume_id),
    optional("workDir", &R::work_dir), optional("artifacts", &R::artifacts),
    defaulted("artifactIds", &R::artifact_ids), optional("progressPercent", &R::progress_percent),
    optional("metadata", &R::metadata));

VANTOR_RECORD(runtime::collab_runtime::CollabTaskRetryRequest, "CollabTaskRetryRequest",
    optional("taskId", &R::task_id), optional("status", &R::status), optional("metadata", &R::metadata));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabTaskRecord;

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

void write_action_fields(CollabTaskRecord& task, const CollabTaskTransitionRequest& request, std::string_view action) {
  const auto& result_summary = request.result_summary ? request.result_summary : request.summary;
  const auto& failure_reason = request.failure_reason ? request.failure_reason : request.reason;
  if (action == "claim") {
    if (request.member_id) task.member_id = request.member_id;
    if (request.assignee_agent_id) task.assignee_agent_id = request.assignee_agent_id;
    if (request.lease_owner) {
      task.lease_owner = request.lease_owner;
    } else if (task.member_id) {
      task.lease_owner = task.member_id;
    } else {
      task.lease_owner = task.assignee_agent_id;
    }
    task.lease_expires_at = request.lease_expires_at;
  } else if (action == "start") {
    if (request.lease_owner) task.lease_owner = request.lease_owner;
    if (request.lease_expires_at) task.lease_expires_at = request.lease_expires_at;
  } else if (action == "complete") {
    if (result_summary) task.result_summary = result_summary;
    clear_lease(task);
  } else if (action == "fail") {
    if (failure_reason) task.failure_reason = failure_reason;
    if (result_summary) task.result_summary = result_summary;
    clear_lease(task);
  } else if (action == "cancel") {
    task.failure_reason = failure_reason.value_or("cancelled");
    clear_lease(task);
  } else {
    clear_lease(task);
  }
}

void write_common_fields(CollabTaskRecord& task, const CollabTaskTransitionRequest& request) {
  if (request.session_resume_id) task.session_resume_id = request.session_resume_id;
  if (request.work_dir) task.work_dir = request.work_dir;
  if (request.artifacts) task.artifacts = *request.artifacts;
  if (request.artifact_ids.given) task.artifact_ids = request.artifact_ids.value.value_or(std::vector<std::string>());
  if (request.progress_percent) task.progress_percent = std::clamp<std::int64_t>(*request.progress_percent, 0, 100);
  if (request.metadata) task.metadata = merge_task_metadata(std::move(task.metadata), request.metadata->value);
}

}  // namespace

Result<CollabTaskTransitionRequest> read_collab_task_transition_request(const Json& payload) {
  return read_settled_request<CollabTaskTransitionRequest>(payload, [](CollabTaskTransitionRequest& r) {
    settle_request_texts({&r.task_id, &r.member_id, &r.assignee_agent_id, &r.lease_owner, &r.result_summary,
                          &r.summary, &r.failure_reason, &r.reason, &r.session_resume_id, &r.work_dir});
    if (r.artifact_ids.value) settle_request_texts(*r.artifact_ids.value);
  });
}

Result<CollabTaskRetryRequest> read_collab_task_retry_request(const Json& payload) {
  return read_settled_request<CollabTaskRetryRequest>(
      payload, [](CollabTaskRetryRequest& r) { settle_request_texts({&r.task_id, &r.status}); });
}

std::optional<Json> merge_task_metadata(std::optional<Json> current, Json patch) {
  Json merged = Json::object();
  if (current && current->is_object()) merged = std::move(*current);
  if (patch.is_object()) {
    for (auto& [key, value] : patch.items()) merged[key] = std::move(value);
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

Result<CollabTaskRecord> transition_collab_task(store::AppStore& store, const CollabTaskTransitionRequest& request,
                                                std::string_view action, ReviewHold hold) {
  const auto& task_id = request.task_id;
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  const std::string session_id = stored->session_id;
  const std::optional<std::string> previous_member = stored->member_id;
  const auto& member_id = request.member_id;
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
  write_action_fields(task, request, action);
  write_common_fields(task, request);
  apply_task_status(task, std::string(*target), now);

  // Dependents of a task completed here must not wait for some later patch of the session.
  return finish_task_change(store, *task_id, session_id, previous_member, now);
}

Result<CollabTaskRecord> retry_collab_task(store::AppStore& store, const CollabTaskRetryRequest& request) {
  const auto& task_id = request.task_id;
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  CollabTaskRecord retry = *stored;
  normalize_task_defaults(retry);
  if (retry.attempt >= retry.max_attempts) return fail("任务已达到最大重试次数");
  const std::int64_t now = now_i64();
  retry.id = unique_record_id(store.collab_tasks, "collab-task");
  retry.parent_task_id = stored->id;
  retry.status = request.status.value_or("queued");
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
  if (request.metadata) retry.metadata = merge_task_metadata(std::move(retry.metadata), request.metadata->value);
  store.collab_tasks.push_back(retry);
  if (auto* session = find_collab_session(store, retry.session_id)) session->updated_at = now;
  return retry;
}

}  // namespace vantor::runtime::collab_runtime
