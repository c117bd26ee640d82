#include "runtime/collab_runtime/tasks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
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

constexpr std::string_view kMemberNotInSession = "协作成员不存在或不属于该会话";
constexpr std::string_view kDependencyNotInSession = "协作任务不存在或不属于该会话";
constexpr std::string_view kReviewerIsAssignee = "任务负责人不能同时作为 reviewer";
constexpr std::string_view kDependenciesNotList = "dependsOnTaskIds 必须是任务 id 的数组";

bool has_key(const Json& payload, std::string_view key) { return payload_field(payload, key).has_value(); }

bool member_in_session(const AppStore& store, std::string_view session_id, std::string_view member_id) {
  return find_session_member(store.collab_members, session_id, member_id) != nullptr;
}

bool task_in_session(const AppStore& store, std::string_view session_id, std::string_view task_id) {
  return std::any_of(store.collab_tasks.begin(), store.collab_tasks.end(), [&](const CollabTaskRecord& task) {
    return task.id == task_id && task.session_id == session_id;
  });
}

std::int64_t clamp_percent(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 100); }

// A text field the patch may set (a given text), clear (present but not a usable text)
// or leave (absent).
void set_or_clear(const Json& payload, std::string_view key, std::optional<std::string>& field) {
  if (!has_key(payload, key)) return;
  field = payload_text(payload, key);
}

void replace_text(const Json& payload, std::string_view key, std::string& field) {
  if (auto text = payload_text(payload, key)) field = std::move(*text);
}

void replace_optional_text(const Json& payload, std::string_view key, std::optional<std::string>& field) {
  if (auto text = payload_text(payload, key)) field = std::move(*text);
}

void replace_list(const Json& payload, std::string_view key, std::vector<std::string>& field) {
  if (has_key(payload, key)) field = payload_text_list(payload, key);
}

Result<void> check_dependencies(const AppStore& store, std::string_view session_id, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!task_in_session(store, session_id, id)) return fail(std::string(kDependencyNotInSession));
  }
  return {};
}

// The dependency ids a payload sets: absent when the key is, empty for null. Anything
// but a list of texts is refused: dropping it would let the task start before the
// tasks it needs.
Result<std::optional<std::vector<std::string>>> dependency_ids(const Json& payload) {
  const auto value = payload_field(payload, "dependsOnTaskIds");
  if (!value) return std::optional<std::vector<std::string>>();
  if (value->is_null()) return std::optional<std::vector<std::string>>(std::vector<std::string>());
  const bool texts = value->is_array() && std::all_of(value->begin(), value->end(), [](const Json& id) {
    return id.is_string();
  });
  if (!texts) return fail(std::string(kDependenciesNotList));
  return std::optional<std::vector<std::string>>(payload_text_list(payload, "dependsOnTaskIds"));
}

}  // namespace

Result<CollabTaskRecord> create_collab_task(AppStore& store, const Json& payload) {
  const auto session_id = payload_text(payload, "sessionId");
  if (!session_id) return fail("缺少 sessionId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  const auto member_id = payload_text(payload, "memberId");
  if (member_id && !member_in_session(store, *session_id, *member_id)) return fail(std::string(kMemberNotInSession));
  const auto reviewer_id = payload_text(payload, "reviewerMemberId");
  if (reviewer_id) {
    if (!member_in_session(store, *session_id, *reviewer_id)) return fail(std::string(kMemberNotInSession));
    if (member_id && *member_id == *reviewer_id) return fail(std::string(kReviewerIsAssignee));
  }
  auto depends_given = dependency_ids(payload);
  if (!depends_given) return fail(std::move(depends_given.error()));
  std::vector<std::string> depends_on = depends_given->value_or(std::vector<std::string>());
  if (auto checked = check_dependencies(store, *session_id, depends_on); !checked) return fail(checked.error());
  const std::string objective =
      payload_text(payload, "objective").value_or(payload_text(payload, "goal").value_or("执行协作任务"));
  const std::string status = payload_text(payload, "status").value_or("todo");
  if (member_id) {
    if (auto capacity = validate_member_executor_capacity(store, *session_id, *member_id, status, std::nullopt);
        !capacity) {
      return fail(capacity.error());
    }
  }

  const std::int64_t now = now_i64();
  CollabTaskRecord task;
  task.id = unique_record_id(store.collab_tasks, "collab-task");
  task.session_id = *session_id;
  task.parent_task_id = payload_text(payload, "parentTaskId");
  task.source = payload_text(payload, "source").value_or("user_board");
  task.member_id = member_id;
  task.assignee_agent_id = payload_text(payload, "assigneeAgentId");
  task.reviewer_member_id = reviewer_id;
  task.title = payload_text(payload, "title").value_or(std::string(trim_text(take_chars(objective, 56))));
  task.objective = objective;
  task.description = payload_text(payload, "description").value_or(objective);
  task.status = status;
  task.priority = payload_i64(payload, "priority").value_or(0);
  task.task_type = payload_text(payload, "taskType").value_or("work");
  task.depends_on_task_ids = std::move(depends_on);
  task.blocked_by_task_ids = payload_text_list(payload, "blockedByTaskIds");
  task.blocks_task_ids = payload_text_list(payload, "blocksTaskIds");
  task.runtime_task_id = payload_text(payload, "runtimeTaskId");
  task.external_task_ref = payload_text(payload, "externalTaskRef");
  task.attempt = std::max<std::int64_t>(payload_i64(payload, "attempt").value_or(1), 1);
  task.max_attempts = std::max<std::int64_t>(payload_i64(payload, "maxAttempts").value_or(1), 1);
  task.lease_owner = payload_text(payload, "leaseOwner");
  task.lease_expires_at = payload_i64(payload, "leaseExpiresAt");
  task.session_resume_id = payload_text(payload, "sessionResumeId");
  task.work_dir = payload_text(payload, "workDir");
  task.failure_reason = payload_text(payload, "failureReason");
  if (auto percent = payload_i64(payload, "progressPercent")) task.progress_percent = clamp_percent(*percent);
  task.artifacts = payload_array(payload, "artifacts");
  task.artifact_ids = payload_text_list(payload, "artifactIds");
  task.due_at = payload_i64(payload, "dueAt");
  if (auto metadata = payload_field(payload, "metadata"); metadata && metadata->is_object()) task.metadata = *metadata;
  task.created_at = now;
  task.updated_at = now;
  const std::string task_id = task.id;
  store.collab_tasks.push_back(std::move(task));

  return finish_task_change(store, task_id, *session_id, std::nullopt, now);
}

Result<CollabTaskRecord> update_collab_task(AppStore& store, const Json& payload, ReviewHold hold) {
  const auto task_id = payload_text(payload, "taskId");
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  const std::string session_id = stored->session_id;

  const auto member_id = payload_text(payload, "memberId");
  if (member_id && !member_in_session(store, session_id, *member_id)) return fail(std::string(kMemberNotInSession));
  if (const auto reviewer_id = payload_text(payload, "reviewerMemberId")) {
    if (!member_in_session(store, session_id, *reviewer_id)) return fail(std::string(kMemberNotInSession));
    const std::optional<std::string>& assignee = member_id ? member_id : stored->member_id;
    if (assignee && *assignee == *reviewer_id) return fail(std::string(kReviewerIsAssignee));
  }
  auto depends = dependency_ids(payload);
  if (!depends) return fail(std::move(depends.error()));
  if (*depends) {
    if (auto checked = check_dependencies(store, session_id, **depends); !checked) return fail(checked.error());
  }
  const std::optional<std::string> member_after = has_key(payload, "memberId") ? member_id : stored->member_id;
  const auto status = payload_text(payload, "status");
  if (member_after) {
    if (auto capacity = validate_member_executor_capacity(store, session_id, *member_after,
                                                          status.value_or(stored->status), stored->id);
        !capacity) {
      return fail(capacity.error());
    }
  }
  if (status) {
    const std::string current = trim_text(stored->status).empty() ? std::string("todo") : stored->status;
    if (!valid_task_transition(current, *status)) return fail(illegal_task_transition(current, *status));
    // A task handed in for review waits for the human decision: no one else may move it.
    if (hold == ReviewHold::enforced && current != *status && task_held_by_pending_docket(store, stored->id)) {
      return fail(illegal_task_transition(current, *status));
    }
  }

  const std::int64_t now = now_i64();
  const std::optional<std::string> previous_member = stored->member_id;
  CollabTaskRecord& task = *find_collab_task(store, *task_id);
  normalize_task_defaults(task);
  replace_text(payload, "title", task.title);
  if (auto objective = payload_text(payload, "objective")) {
    task.objective = std::move(*objective);
  } else if (auto goal = payload_text(payload, "goal")) {
    task.objective = std::move(*goal);
  }
  set_or_clear(payload, "memberId", task.member_id);
  set_or_clear(payload, "assigneeAgentId", task.assignee_agent_id);
  set_or_clear(payload, "reviewerMemberId", task.reviewer_member_id);
  replace_text(payload, "description", task.description);
  if (auto priority = payload_i64(payload, "priority")) task.priority = *priority;
  replace_text(payload, "taskType", task.task_type);
  replace_text(payload, "source", task.source);
  if (*depends) task.depends_on_task_ids = std::move(**depends);
  replace_list(payload, "blockedByTaskIds", task.blocked_by_task_ids);
  replace_list(payload, "blocksTaskIds", task.blocks_task_ids);
  replace_optional_text(payload, "runtimeTaskId", task.runtime_task_id);
  replace_optional_text(payload, "externalTaskRef", task.external_task_ref);
  if (auto attempt = payload_i64(payload, "attempt")) task.attempt = std::max<std::int64_t>(*attempt, 1);
  if (auto max_attempts = payload_i64(payload, "maxAttempts")) task.max_attempts = std::max<std::int64_t>(*max_attempts, 1);
  set_or_clear(payload, "leaseOwner", task.lease_owner);
  if (has_key(payload, "leaseExpiresAt")) task.lease_expires_at = payload_i64(payload, "leaseExpiresAt");
  set_or_clear(payload, "sessionResumeId", task.session_resume_id);
  set_or_clear(payload, "workDir", task.work_dir);
  set_or_clear(payload, "failureReason", task.failure_reason);
  replace_optional_text(payload, "resultSummary", task.result_summary);
  if (auto percent = payload_i64(payload, "progressPercent")) task.progress_percent = clamp_percent(*percent);
  if (auto artifacts = payload_field(payload, "artifacts"); artifacts && artifacts->is_array()) {
    task.artifacts = payload_array(payload, "artifacts");
  }
  replace_list(payload, "artifactIds", task.artifact_ids);
  if (auto due = payload_i64(payload, "dueAt")) task.due_at = *due;
  if (auto metadata = payload_field(payload, "metadata"); metadata && metadata->is_object()) task.metadata = *metadata;
  if (status) {
    apply_task_status(task, *status, now);
  } else {
    task.updated_at = now;
  }

  return finish_task_change(store, *task_id, session_id, previous_member, now);
}

std::vector<CollabTaskRecord> list_collab_tasks(const AppStore& store, std::string_view session_id) {
  std::vector<CollabTaskRecord> tasks;
  for (const CollabTaskRecord& task : store.collab_tasks) {
    if (task.session_id != session_id) continue;
    tasks.push_back(task);
    normalize_task_defaults(tasks.back());
  }
  std::stable_sort(tasks.begin(), tasks.end(), [](const CollabTaskRecord& a, const CollabTaskRecord& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.created_at < b.created_at;
  });
  return tasks;
}

Result<CollabTaskRecord> pin_collab_task_session(AppStore& store, const Json& payload) {
  const auto task_id = payload_text(payload, "taskId");
  if (!task_id) return fail("缺少 taskId");
  CollabTaskRecord* task = find_collab_task(store, *task_id);
  if (task == nullptr) return fail(std::string(kCollabTaskNotFound));
  auto resume_id = payload_text(payload, "sessionResumeId");
  if (!resume_id) resume_id = payload_text(payload, "agentSessionId");
  auto work_dir = payload_text(payload, "workDir");
  if (!resume_id && !work_dir) return fail("缺少 sessionResumeId 或 workDir");
  if (resume_id) task->session_resume_id = std::move(resume_id);
  if (work_dir) task->work_dir = std::move(work_dir);
  task->updated_at = now_i64();
  return *task;
}

void normalize_task_defaults(CollabTaskRecord& task) {
  if (trim_text(task.source).empty()) task.source = "user_board";
  if (trim_text(task.status).empty()) task.status = "todo";
  if (trim_text(task.task_type).empty()) task.task_type = "work";
  if (task.attempt <= 0) task.attempt = 1;
  if (task.max_attempts <= 0) task.max_attempts = 1;
}

namespace {

// The session's tasks, in list order: the dependency rules read and write only these,
// so one pass over the store's list finds them and the rules work on them alone.
std::vector<CollabTaskRecord*> session_tasks(std::vector<CollabTaskRecord>& tasks, std::string_view session_id) {
  std::vector<CollabTaskRecord*> found;
  for (CollabTaskRecord& task : tasks) {
    if (same_id(task.session_id, session_id)) found.push_back(&task);
  }
  return found;
}

CollabTaskRecord* first_with_id(const std::vector<CollabTaskRecord*>& tasks, std::string_view id) {
  auto found = std::find_if(tasks.begin(), tasks.end(), [&](const CollabTaskRecord* task) { return task->id == id; });
  return found == tasks.end() ? nullptr : *found;
}

void sync_session_dependency_links(const std::vector<CollabTaskRecord*>& tasks) {
  std::unordered_set<std::string_view> session_ids;
  for (const CollabTaskRecord* task : tasks) session_ids.insert(task->id);
  std::vector<std::pair<std::string, std::string>> links;  // (dependency, dependent)
  for (const CollabTaskRecord* task : tasks) {
    for (const std::string& dependency : task->depends_on_task_ids) {
      if (session_ids.contains(dependency)) links.emplace_back(dependency, task->id);
    }
  }
  for (CollabTaskRecord* task : tasks) {
    std::erase_if(task->blocks_task_ids, [&](const std::string& id) { return session_ids.contains(id); });
  }
  for (const auto& [dependency, dependent] : links) {
    CollabTaskRecord* blocker = first_with_id(tasks, dependency);
    if (blocker == nullptr) continue;
    if (std::find(blocker->blocks_task_ids.begin(), blocker->blocks_task_ids.end(), dependent) ==
        blocker->blocks_task_ids.end()) {
      blocker->blocks_task_ids.push_back(dependent);
    }
  }
}

void promote_session_ready_dependents(const std::vector<CollabTaskRecord*>& tasks, std::int64_t now) {
  // Dependents keep naming the attempt they were made against; a completed retry of it
  // (through its "parentTaskId" chain) stands in for it.
  std::unordered_set<std::string> completed;
  for (const CollabTaskRecord* task : tasks) {
    if (task->status != "completed") continue;
    completed.insert(task->id);
    std::unordered_set<std::string> seen{task->id};
    std::optional<std::string> parent = task->parent_task_id;
    while (parent && seen.insert(*parent).second) {
      const CollabTaskRecord* ancestor = first_with_id(tasks, *parent);
      if (ancestor == nullptr) break;
      completed.insert(ancestor->id);
      parent = ancestor->parent_task_id;
    }
  }
  if (completed.empty()) return;
  for (CollabTaskRecord* task : tasks) {
    if (task->depends_on_task_ids.empty()) continue;
    if (task->status != "todo" && task->status != "backlog" && task->status != "blocked") continue;
    const bool all_done = std::all_of(task->depends_on_task_ids.begin(), task->depends_on_task_ids.end(),
                                      [&](const std::string& id) { return completed.contains(id); });
    if (!all_done) continue;
    task->status = "ready";
    std::erase_if(task->blocked_by_task_ids, [&](const std::string& id) { return completed.contains(id); });
    task->updated_at = now;
  }
}

}  // namespace

void sync_task_dependency_links(std::vector<CollabTaskRecord>& tasks, std::string_view session_id) {
  sync_session_dependency_links(session_tasks(tasks, session_id));
}

void promote_ready_dependents(std::vector<CollabTaskRecord>& tasks, std::string_view session_id, std::int64_t now) {
  promote_session_ready_dependents(session_tasks(tasks, session_id), now);
}

void sync_and_promote_session_tasks(std::vector<CollabTaskRecord>& tasks, std::string_view session_id,
                                    std::int64_t now) {
  const auto in_session = session_tasks(tasks, session_id);
  sync_session_dependency_links(in_session);
  promote_session_ready_dependents(in_session, now);
}

CollabTaskRecord* find_collab_task(AppStore& store, std::string_view task_id) {
  auto found = std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                            [&](const CollabTaskRecord& task) { return task.id == task_id; });
  return found == store.collab_tasks.end() ? nullptr : &*found;
}

Result<CollabTaskRecord> finish_task_change(AppStore& store, std::string_view task_id, std::string_view session_id,
                                            const std::optional<std::string>& previous_member, std::int64_t now) {
  const auto in_session = session_tasks(store.collab_tasks, session_id);
  sync_session_dependency_links(in_session);
  promote_session_ready_dependents(in_session, now);
  // The changed task is of the session: no other look-up of the whole list is needed.
  CollabTaskRecord* updated = first_with_id(in_session, task_id);
  if (updated == nullptr) updated = find_collab_task(store, task_id);
  if (updated == nullptr) return fail(std::string(kCollabTaskNotFound));
  const CollabTaskRecord task = *updated;
  if (task.member_id) {
    if (auto* member = find_session_member(store.collab_members, task.session_id, *task.member_id)) {
      upsert_member_task_plan(*member, task);
    }
  }
  if (previous_member && task.member_id != previous_member) {
    remove_member_task_from_plan(store.collab_members, task.session_id, *previous_member, task.id);
  }
  if (auto* session = find_collab_session(store, session_id)) session->updated_at = now;
  return task;
}

bool task_held_by_pending_docket(const AppStore& store, std::string_view task_id) {
  return std::any_of(store.review_dockets.begin(), store.review_dockets.end(), [&](const auto& docket) {
    return docket.status == "pending" && docket.task_id && *docket.task_id == task_id;
  });
}

}  // namespace vantor::runtime::collab_runtime
