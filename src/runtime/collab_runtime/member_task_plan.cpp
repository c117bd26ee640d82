#include "runtime/collab_runtime/member_task_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_journal.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/role_profiles.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabTaskRecord;

namespace {

constexpr std::size_t kSpeechQueueLimit = 20;

std::int64_t report_priority(std::string_view report_type) {
  if (report_type == "completion") return 90;
  if (report_type == "failure" || report_type == "blocker") return 80;
  if (report_type == "milestone") return 60;
  return 40;
}

// A stored entry's priority; anything but a signed 64-bit integer counts as 0.
std::int64_t queue_priority(const Json& entry) {
  return json_whole_i64(json_member(&entry, "priority")).value_or(0);
}

// The list under the key, made an array should it be missing or of another kind.
Json& ensure_array(Json& plan, const char* key) {
  Json& list = plan[key];
  if (!list.is_array()) list = Json::array();
  return list;
}

bool entry_names_task(const Json& element, std::string_view task_id) {
  if (!element.is_object()) return false;
  const auto id = element.find("taskId");
  return id != element.end() && id->is_string() && id->get_ref<const std::string&>() == task_id;
}

std::string owner_thread_id(const CollabTaskRecord& task) {
  return task.runtime_task_id ? *task.runtime_task_id : "executor:" + task.id;
}

// Whether `ref` is the reference {"id": id}.
bool is_id_ref(const Json& ref, const std::string& id) {
  if (!ref.is_object() || ref.size() != 1) return false;
  const Json* value = json_member(&ref, "id");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id;
}

// The entry's "artifactRefs": {"id": id} for each of the task's artifact ids, then its
// artifacts. A task's artifacts grow at their end (each cap of its reports appends one
// archive of them), and the entry was given a copy of all of them on every report: the
// references the entry already holds in their place are kept, and only the rest are
// copied in.
void write_artifact_refs(Json& entry, const CollabTaskRecord& task) {
  Json& refs = entry["artifactRefs"];
  if (!refs.is_array()) refs = Json::array();
  auto& list = refs.get_ref<Json::array_t&>();
  const std::size_t ids = task.artifact_ids.size();
  const std::size_t wanted = ids + task.artifacts.size();
  std::size_t same = 0;
  while (same < std::min(list.size(), wanted) &&
         (same < ids ? is_id_ref(list[same], task.artifact_ids[same]) : list[same] == task.artifacts[same - ids])) {
    ++same;
  }
  list.resize(same);
  list.reserve(wanted);
  for (std::size_t i = same; i < ids; ++i) list.push_back(Json{{"id", task.artifact_ids[i]}});
  for (std::size_t i = std::max(same, ids); i < wanted; ++i) list.push_back(task.artifacts[i - ids]);
}

Json plan_text_array(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::int64_t member_executor_capacity(const CollabMemberRecord& member) {
  const Json card = agent_card_for_member(member);
  const auto capacity = json_whole_i64(json_member(json_member(&card, "capacity"), "maxExecutorThreads"));
  return capacity && *capacity > 0 ? *capacity : 5;
}

bool is_active_executor_status(std::string_view status) {
  return status == "in_progress" || status == "running" || status == "working" || status == "blocked";
}

void upsert_member_task_plan(CollabMemberRecord& member, const CollabTaskRecord& task,
                             const CollabProgressReportRecord* report) {
  // The plan is changed where it lies in the member's metadata: only the task's entry,
  // the executor list and the speech queue are written, never a copy of the whole plan.
  if (!member.metadata || !member.metadata->is_object()) member.metadata = Json::object();
  Json& metadata = *member.metadata;
  Json& plan = metadata["memberTaskPlan"];
  if (!plan.is_object()) {
    plan = initial_member_task_plan(member.id, member.session_id, std::nullopt);
  } else {
    const Json defaults = initial_member_task_plan(member.id, member.session_id, std::nullopt);
    for (const auto& [key, value] : defaults.items()) {
      if (!plan.contains(key)) plan[key] = value;
    }
    plan["memberId"] = member.id;
    plan["sessionId"] = member.session_id;
  }

  Json& entries = ensure_array(plan, "tasks");
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const Json& element) { return entry_names_task(element, task.id); });
  if (found == entries.end()) {
    entries.push_back(Json::object());
    found = entries.end() - 1;
  }
  Json& entry = *found;
  // The one entry written: the store journal compares it alone, not the whole plan.
  persistence::note_array_element_written(member.id, {"memberTaskPlan", "tasks"},
                                          static_cast<std::size_t>(found - entries.begin()));
  const std::string thread_id = owner_thread_id(task);
  entry["taskId"] = task.id;
  entry["status"] = task.status;
  entry["objective"] = task.objective;
  entry["ownerThreadId"] = thread_id;
  write_artifact_refs(entry, task);
  if (report == nullptr) {
    for (const char* key : {"nextSteps", "blockers", "lastEvidence"}) {
      if (!entry.contains(key)) entry[key] = Json::array();
    }
  } else {
    entry["lastReportId"] = report->id;
    entry["lastEvidence"] = report->payload ? *report->payload : Json::object();
    entry["nextSteps"] = plan_text_array(report->next_steps);
    entry["blockers"] = plan_text_array(report->blockers);
  }
  Json& executors = ensure_array(plan, "activeExecutors");
  Json kept = Json::array();
  for (Json& element : executors) {
    if (!entry_names_task(element, task.id)) kept.push_back(std::move(element));
  }
  if (is_active_executor_status(task.status)) {
    kept.push_back(Json{{"taskId", task.id}, {"threadId", thread_id}, {"status", task.status},
                        {"updatedAt", task.updated_at}});
  }
  executors = std::move(kept);

  if (report != nullptr) {
    Json& queue = ensure_array(plan, "speechQueue");
    queue.push_back(Json{{"reason", report->report_type},
                         {"priority", report_priority(report->report_type)},
                         {"summary", report->summary},
                         {"taskId", report->task_id ? Json(*report->task_id) : Json(nullptr)},
                         {"createdAt", now_i64()}});
    // Ordered and cut where it lies: the entries are moved, never copied.
    auto& ordered = queue.get_ref<Json::array_t&>();
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Json& a, const Json& b) { return queue_priority(a) > queue_priority(b); });
    if (ordered.size() > kSpeechQueueLimit) ordered.resize(kSpeechQueueLimit);
  }
}

void remove_member_task_from_plan(std::vector<CollabMemberRecord>& members, std::string_view session_id,
                                  std::string_view member_id, std::string_view task_id) {
  CollabMemberRecord* member = find_session_member(members, session_id, member_id);
  if (member == nullptr) return;
  Json metadata = member->metadata && member->metadata->is_object() ? *member->metadata : Json::object();
  if (auto plan = metadata.find("memberTaskPlan"); plan != metadata.end() && plan->is_object()) {
    for (const char* key : {"tasks", "activeExecutors"}) {
      auto list = plan->find(key);
      if (list == plan->end() || !list->is_array()) continue;
      // Elements move up: the store journal compares the list whole.
      persistence::note_array_element_written(member->id, {"memberTaskPlan", key}, persistence::kArrayRewritten);
      Json kept = Json::array();
      for (Json& element : *list) {
        if (!entry_names_task(element, task_id)) kept.push_back(std::move(element));
      }
      *list = std::move(kept);
    }
  }
  member->metadata = std::move(metadata);
}

Result<void> validate_member_executor_capacity(const store::AppStore& store, std::string_view session_id,
                                               std::string_view member_id, std::string_view status,
                                               std::optional<std::string_view> left_out_task_id) {
  if (!is_active_executor_status(status)) return {};
  const CollabMemberRecord* member = find_session_member(store.collab_members, session_id, member_id);
  if (member == nullptr) return fail("协作成员不存在或不属于该会话");
  const auto active = std::count_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                                    [&](const CollabTaskRecord& task) {
                                      return task.session_id == session_id && task.member_id &&
                                             *task.member_id == member_id &&
                                             (!left_out_task_id || task.id != *left_out_task_id) &&
                                             is_active_executor_status(task.status);
                                    });
  const std::int64_t capacity = member_executor_capacity(*member);
  if (active < capacity) return {};
  return fail("成员 " + member->display_name + " 的后台执行线程已满：" + std::to_string(active) + "/" +
              std::to_string(capacity));
}

}  // namespace vantor::runtime::collab_runtime
