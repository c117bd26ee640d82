#include "runtime/collab_runtime/tasks.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "record_io/payload_request.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/member_task_plan.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_status.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

// A key sent with a value that is not one of its kind clears the field as null does (a
// list of ids keeps only its text entries), as the team's payload readers take it.
template <class T>
bool read_request_value(const Json& value, TaskPatchField<T>& out, std::string_view path, std::string& error) {
  out.given = true;
  out.value.reset();
  if (value.is_null() || !record_io::payload_request_detail::of_the_kind<T>(value)) return true;
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    auto& texts = out.value.emplace();
    for (const Json& element : value) {
      if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return true;
  } else {
    return record_io::read_request_field(value, out.value.emplace(), path, error);
  }
}

template bool read_request_value(const Json&, TaskPatchField<std::string>&, std::string_view, std::string&);
template bool read_request_value(const Json&, TaskPatchField<std::int64_t>&, std::string_view, std::string&);
template bool read_request_value(const Json&, TaskPatchField<std::vector<std::string>>&, std::string_view,
                                 std::string&);

}  // namespace vantor::runtime::collab_runtime

namespace vantor {

VANTOR_RECORD(runtime::collab_runtime::CollabTaskCreateRequest, "CollabTaskCreateRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("reviewerMemberId", &R::reviewer_member_id), optional("assigneeAgentId", &R::assignee_agent_id),
    optional("parentTaskId", &R::parent_task_id), optional("source", &R::source),
    optional("title", &R::title), optional("objective", &R::objective), optional("goal", &R::goal),
    optional("description", &R::description), optional("status", &R::status),
    optional("taskType", &R::task_type), optional("priority", &R::priority),
    defaulted("dependsOnTaskIds", &R::depends_on_task_ids),
    defaulted("blockedByTaskIds", &R::blocked_by_task_ids), defaulted("blocksTaskIds", &R::blocks_task_ids),
    optional("runtimeTaskId", &R::runtime_task_id), optional("externalTaskRef", &R::external_task_ref),
    optional("attempt", &R::attempt), optional("maxAttempts", &R::max_attempts),
    optional("leaseOwner", &R::lease_owner), optional("leaseExpiresAt", &R::lease_expires_at),
    optional("sessionResumeId", &R::session_resume_id), optional("workDir", &R::work_dir),
    optional("failureReason", &R::failure_reason), optional("progressPercent", &R::progress_percent),
    defaulted("artifacts", &R::artifacts), defaulted("artifactIds", &R::artifact_ids),
    optional("dueAt", &R::due_at), optional("metadata", &R::metadata));

VANTOR_RECORD(runtime::collab_runtime::CollabTaskUpdateRequest, "CollabTaskUpdateRequest",
    optional("taskId", &R::task_id), optional("title", &R::title), optional("objective", &R::objective),
    optional("goal", &R::goal), optional("description", &R::description), optional("status", &R::status),
    optional("taskType", &R::task_type), optional("source", &R::source), defaulted("memberId", &R::member_id),
    defaulted("assigneeAgentId", &R::assignee_agent_id),
    defaulted("reviewerMemberId", &R::reviewer_member_id), optional("priority", &R::priority),
    defaulted("dependsOnTaskIds", &R::depends_on_task_ids),
    defaulted("blockedByTaskIds", &R::blocked_by_task_ids), defaulted("blocksTaskIds", &R::blocks_task_ids),
    optional("runtimeTaskId", &R::runtime_task_id), optional("externalTaskRef", &R::external_task_ref),
    optional("attempt", &R::attempt), optional("maxAttempts", &R::max_attempts),
    defaulted("leaseOwner", &R::lease_owner), defaulted("leaseExpiresAt", &R::lease_expires_at),
    defaulted("sessionResumeId", &R::session_resume_id), defaulted("workDir", &R::work_dir),
    defaulted("failureReason", &R::failure_reason), optional("resultSummary", &R::result_summary),
    optional("progressPercent", &R::progress_percent), optional("artifacts", &R::artifacts),
    defaulted("artifactIds", &R::artifact_ids), optional("dueAt", &R::due_at),
    optional("metadata", &R::metadata));

VANTOR_RECORD(runtime::collab_runtime::CollabTaskPinRequest, "CollabTaskPinRequest",
    optional("taskId", &R::task_id), optional("sessionResumeId", &R::session_resume_id),
    optional("agentSessionId", &R::agent_session_id), optional("workDir", &R::work_dir));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabTaskRecord;

namespace {

// A patch's texts as read: trimmed, a blank one clearing its field as null does.
void settle_patch_texts(std::initializer_list<TaskPatchField<std::string>*> fields) {
  for (TaskPatchField<std::string>* field : fields) settle_request_texts({&field->value});
}

// A patch's lists as read: each entry trimmed, the blank ones left out.
void settle_patch_lists(std::initializer_list<TaskPatchField<std::vector<std::string>>*> fields) {
  for (TaskPatchField<std::vector<std::string>>* field : fields) {
    if (field->value) settle_request_texts(*field->value);
  }
}

}  // namespace

Result<CollabTaskCreateRequest> read_collab_task_create_request(const Json& payload) {
  return read_settled_request<CollabTaskCreateRequest>(payload, [](CollabTaskCreateRequest& r) {
    settle_request_texts({&r.session_id, &r.member_id, &r.reviewer_member_id, &r.assignee_agent_id, &r.parent_task_id,
                          &r.source, &r.title, &r.objective, &r.goal, &r.description, &r.status, &r.task_type,
                          &r.runtime_task_id, &r.external_task_ref, &r.lease_owner, &r.session_resume_id, &r.work_dir,
                          &r.failure_reason});
    for (auto* list : {&r.depends_on_task_ids, &r.blocked_by_task_ids, &r.blocks_task_ids, &r.artifact_ids}) {
      settle_request_texts(*list);
    }
  });
}

Result<CollabTaskUpdateRequest> read_collab_task_update_request(const Json& payload) {
  return read_settled_request<CollabTaskUpdateRequest>(payload, [](CollabTaskUpdateRequest& r) {
    settle_request_texts({&r.task_id, &r.title, &r.objective, &r.goal, &r.description, &r.status, &r.task_type,
                          &r.source, &r.runtime_task_id, &r.external_task_ref, &r.result_summary});
    settle_patch_texts({&r.member_id, &r.assignee_agent_id, &r.reviewer_member_id, &r.lease_owner,
                        &r.session_resume_id, &r.work_dir, &r.failure_reason});
    settle_patch_lists({&r.depends_on_task_ids, &r.blocked_by_task_ids, &r.blocks_task_ids, &r.artifact_ids});
  });
}

Result<CollabTaskPinRequest> read_collab_task_pin_request(const Json& payload) {
  return read_settled_request<CollabTaskPinRequest>(payload, [](CollabTaskPinRequest& r) {
    settle_request_texts({&r.task_id, &r.session_resume_id, &r.agent_session_id, &r.work_dir});
  });
}

namespace {

constexpr std::string_view kMemberNotInSession = "协作成员不存在或不属于该会话";
constexpr std::string_view kDependencyNotInSession = "协作任务不存在或不属于该会话";
constexpr std::string_view kReviewerIsAssignee = "任务负责人不能同时作为 reviewer";

bool member_in_session(const store::AppStore& store, std::string_view session_id, std::string_view member_id) {
  return find_session_member(store.collab_members, session_id, member_id) != nullptr;
}

bool task_in_session(const store::AppStore& store, std::string_view session_id, std::string_view task_id) {
  return std::any_of(store.collab_tasks.begin(), store.collab_tasks.end(), [&](const CollabTaskRecord& task) {
    return task.id == task_id && task.session_id == session_id;
  });
}

std::int64_t clamp_percent(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 100); }

// A field the patch may set (a given value), clear (sent as null or blank) or leave
// (not sent).
template <class T>
void set_or_clear(const TaskPatchField<T>& patch, std::optional<T>& field) {
  if (patch.given) field = patch.value;
}

// A list the patch may replace; sent as null it is emptied.
void replace_list(const TaskPatchField<std::vector<std::string>>& patch, std::vector<std::string>& field) {
  if (patch.given) field = patch.value.value_or(std::vector<std::string>());
}

void replace_text(const std::optional<std::string>& text, std::string& field) {
  if (text) field = *text;
}

void replace_optional_text(const std::optional<std::string>& text, std::optional<std::string>& field) {
  if (text) field = text;
}

Result<void> check_dependencies(const store::AppStore& store, std::string_view session_id, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!task_in_session(store, session_id, id)) return fail(std::string(kDependencyNotInSession));
  }
  return {};
}

}  // namespace

Result<CollabTaskRecord> create_collab_task(store::AppStore& store, const CollabTaskCreateRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  const auto& member_id = request.member_id;
  if (member_id && !member_in_session(store, *session_id, *member_id)) return fail(std::string(kMemberNotInSession));
  const auto& reviewer_id = request.reviewer_member_id;
  if (reviewer_id) {
    if (!member_in_session(store, *session_id, *reviewer_id)) return fail(std::string(kMemberNotInSession));
    if (member_id && *member_id == *reviewer_id) return fail(std::string(kReviewerIsAssignee));
  }
  if (auto checked = check_dependencies(store, *session_id, request.depends_on_task_ids); !checked) {
    return fail(checked.error());
  }
  const std::string objective = request.objective.value_or(request.goal.value_or("执行协作任务"));
  const std::string status = request.status.value_or("todo");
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
  task.parent_task_id = request.parent_task_id;
  task.source = request.source.value_or("user_board");
  task.member_id = member_id;
  task.assignee_agent_id = request.assignee_agent_id;
  task.reviewer_member_id = reviewer_id;
  task.title = request.title.value_or(std::string(trim_text(take_chars(objective, 56))));
  task.objective = objective;
  task.description = request.description.value_or(objective);
  task.status = status;
  task.priority = request.priority.value_or(0);
  task.task_type = request.task_type.value_or("work");
  task.depends_on_task_ids = request.depends_on_task_ids;
  task.blocked_by_task_ids = request.blocked_by_task_ids;
  task.blocks_task_ids = request.blocks_task_ids;
  task.runtime_task_id = request.runtime_task_id;
  task.external_task_ref = request.external_task_ref;
  task.attempt = std::max<std::int64_t>(request.attempt.value_or(1), 1);
  task.max_attempts = std::max<std::int64_t>(request.max_attempts.value_or(1), 1);
  task.lease_owner = request.lease_owner;
  task.lease_expires_at = request.lease_expires_at;
  task.session_resume_id = request.session_resume_id;
  task.work_dir = request.work_dir;
  task.failure_reason = request.failure_reason;
  if (request.progress_percent) task.progress_percent = clamp_percent(*request.progress_percent);
  task.artifacts = request.artifacts;
  task.artifact_ids = request.artifact_ids;
  task.due_at = request.due_at;
  if (request.metadata) task.metadata = request.metadata->value;
  task.created_at = now;
  task.updated_at = now;
  const std::string task_id = task.id;
  store.collab_tasks.push_back(std::move(task));

  return finish_task_change(store, task_id, *session_id, std::nullopt, now);
}

Result<CollabTaskRecord> update_collab_task(store::AppStore& store, const CollabTaskUpdateRequest& request, ReviewHold hold) {
  const auto& task_id = request.task_id;
  if (!task_id) return fail("缺少 taskId");
  const CollabTaskRecord* stored = find_collab_task(store, *task_id);
  if (stored == nullptr) return fail(std::string(kCollabTaskNotFound));
  const std::string session_id = stored->session_id;

  const auto& member_id = request.member_id.value;
  if (member_id && !member_in_session(store, session_id, *member_id)) return fail(std::string(kMemberNotInSession));
  if (const auto& reviewer_id = request.reviewer_member_id.value) {
    if (!member_in_session(store, session_id, *reviewer_id)) return fail(std::string(kMemberNotInSession));
    const std::optional<std::string>& assignee = member_id ? member_id : stored->member_id;
    if (assignee && *assignee == *reviewer_id) return fail(std::string(kReviewerIsAssignee));
  }
  const auto& depends = request.depends_on_task_ids;
  if (depends.value) {
    if (auto checked = check_dependencies(store, session_id, *depends.value); !checked) return fail(checked.error());
  }
  const std::optional<std::string> member_after = request.member_id.given ? member_id : stored->member_id;
  const auto& status = request.status;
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
  replace_text(request.title, task.title);
  replace_text(request.objective ? request.objective : request.goal, task.objective);
  set_or_clear(request.member_id, task.member_id);
  set_or_clear(request.assignee_agent_id, task.assignee_agent_id);
  set_or_clear(request.reviewer_member_id, task.reviewer_member_id);
  replace_text(request.description, task.description);
  if (request.priority) task.priority = *request.priority;
  replace_text(request.task_type, task.task_type);
  replace_text(request.source, task.source);
  replace_list(depends, task.depends_on_task_ids);
  replace_list(request.blocked_by_task_ids, task.blocked_by_task_ids);
  replace_list(request.blocks_task_ids, task.blocks_task_ids);
  replace_optional_text(request.runtime_task_id, task.runtime_task_id);
  replace_optional_text(request.external_task_ref, task.external_task_ref);
  if (request.attempt) task.attempt = std::max<std::int64_t>(*request.attempt, 1);
  if (request.max_attempts) task.max_attempts = std::max<std::int64_t>(*request.max_attempts, 1);
  set_or_clear(request.lease_owner, task.lease_owner);
  set_or_clear(request.lease_expires_at, task.lease_expires_at);
  set_or_clear(request.session_resume_id, task.session_resume_id);
  set_or_clear(request.work_dir, task.work_dir);
  set_or_clear(request.failure_reason, task.failure_reason);
  replace_optional_text(request.result_summary, task.result_summary);
  if (request.progress_percent) task.progress_percent = clamp_percent(*request.progress_percent);
  if (request.artifacts) task.artifacts = *request.artifacts;
  replace_list(request.artifact_ids, task.artifact_ids);
  if (request.due_at) task.due_at = *request.due_at;
  if (request.metadata) task.metadata = request.metadata->value;
  if (status) {
    apply_task_status(task, *status, now);
  } else {
    task.updated_at = now;
  }

  return finish_task_change(store, *task_id, session_id, previous_member, now);
}

std::vector<CollabTaskRecord> list_collab_tasks(const store::AppStore& store, std::string_view session_id) {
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

Result<CollabTaskRecord> pin_collab_task_session(store::AppStore& store, const CollabTaskPinRequest& request) {
  const auto& task_id = request.task_id;
  if (!task_id) return fail("缺少 taskId");
  CollabTaskRecord* task = find_collab_task(store, *task_id);
  if (task == nullptr) return fail(std::string(kCollabTaskNotFound));
  const auto& resume_id = request.session_resume_id ? request.session_resume_id : request.agent_session_id;
  const auto& work_dir = request.work_dir;
  if (!resume_id && !work_dir) return fail("缺少 sessionResumeId 或 workDir");
  if (resume_id) task->session_resume_id = resume_id;
  if (work_dir) task->work_dir = work_dir;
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

CollabTaskRecord* find_collab_task(store::AppStore& store, std::string_view task_id) {
  auto found = std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                            [&](const CollabTaskRecord& task) { return task.id == task_id; });
  return found == store.collab_tasks.end() ? nullptr : &*found;
}

Result<CollabTaskRecord> finish_task_change(store::AppStore& store, std::string_view task_id, std::string_view session_id,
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

bool task_held_by_pending_docket(const store::AppStore& store, std::string_view task_id) {
  return std::any_of(store.review_dockets.begin(), store.review_dockets.end(), [&](const auto& docket) {
    return docket.status == "pending" && docket.task_id && *docket.task_id == task_id;
  });
}

}  // namespace vantor::runtime::collab_runtime
