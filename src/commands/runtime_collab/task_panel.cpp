#include "commands/runtime_collab/task_panel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime_collab/frame.h"
#include "commands/runtime_collab/requests.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime/common.h"
#include "store/app_store.h"

namespace vantor::commands::runtime_collab {

namespace {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::CollabTaskRecord;
using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;
using runtime_records::ReviewDocketRecord;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::int64_t clamp_percent(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 100); }

// A stored text time as epoch milliseconds; 0 when it does not read as one.
std::int64_t panel_time(const std::string& text) { return parse_timestamp_ms(text).value_or(0); }

std::string_view docket_priority_label(std::string_view priority) {
  if (priority == "low") return "低";
  if (priority == "high") return "高";
  if (priority == "urgent") return "紧急";
  return "普通";
}

Json approval_item(const ReviewDocketRecord& docket) {
  return Json{
      {"artifactCount", docket.artifact_refs.size()},
      {"createdAt", docket.created_at},
      {"decisionType", docket.decision_type},
      {"id", "approval:" + docket.id},
      {"owner", docket.assigned_to_user_id.value_or("人工审批")},
      {"priorityLabel", docket_priority_label(docket.priority)},
      {"progress", 0},
      {"reviewCount", 1},
      {"sessionTitle", docket.source_kind},
      {"source", "approval"},
      {"sourceId", docket.id},
      {"sourceLabel", "审批"},
      {"status", docket_panel_status(docket.status)},
      {"summary", docket.summary.empty() ? docket.body : docket.summary},
      {"taskId", optional_text(docket.task_id)},
      {"title", docket.title.empty() ? std::string("未命名审批") : docket.title},
      {"updatedAt", docket.updated_at},
  };
}

// The matching record with the greatest key; of equal keys the one stored later.
template <class Record, class Matches, class Key>
const Record* latest_where(const std::vector<Record>& records, Matches matches, Key key) {
  const Record* latest = nullptr;
  for (const Record& record : records) {
    if (matches(record) && (latest == nullptr || key(record) >= key(*latest))) latest = &record;
  }
  return latest;
}

const CollabProgressReportRecord* latest_report(const store::AppStore& store, const std::string& task_id) {
  return latest_where(
      store.collab_progress_reports, [&](const CollabProgressReportRecord& report) { return report.task_id == task_id; },
      [](const CollabProgressReportRecord& report) { return report.created_at; });
}

// Archived executions count too; "updatedAt" texts compare byte by byte.
const KestrixJobExecutionRecord* latest_execution(const store::AppStore& store, const std::string& definition_id) {
  return latest_where(
      store.kestrix_job_executions,
      [&](const KestrixJobExecutionRecord& execution) { return execution.definition_id == definition_id; },
      [](const KestrixJobExecutionRecord& execution) -> const std::string& { return execution.updated_at; });
}

Json collab_item(const store::AppStore& store, const CollabTaskRecord& task, std::int64_t pending_reviews) {
  const auto session = std::ranges::find(store.collab_sessions, task.session_id, &CollabSessionRecord::id);
  const CollabMemberRecord* member = nullptr;
  if (task.member_id) {
    const auto found = std::ranges::find(store.collab_members, *task.member_id, &CollabMemberRecord::id);
    if (found != store.collab_members.end()) member = &*found;
  }
  const CollabProgressReportRecord* report = latest_report(store, task.id);

  std::string summary;
  if (report != nullptr) {
    summary = report->summary;
  } else if (task.result_summary) {
    summary = *task.result_summary;
  } else if (!task.description.empty()) {
    summary = task.description;
  } else {
    summary = task.objective;
  }
  std::string session_title = "-";
  if (session != store.collab_sessions.end()) {
    session_title = session->title.empty() ? session->objective : session->title;
  }
  std::int64_t progress = 0;
  if (task.progress_percent) {
    progress = *task.progress_percent;
  } else if (report != nullptr && report->progress_percent) {
    progress = *report->progress_percent;
  }

  return Json{
      {"artifactCount", task.artifacts.size() + task.artifact_ids.size()},
      {"createdAt", task.created_at},
      {"failureReason", optional_text(task.failure_reason)},
      {"id", "collab:" + task.id},
      {"latestReportSummary", report != nullptr ? report->summary : std::string()},
      {"owner", member != nullptr ? member->display_name : std::string("未分配")},
      {"priorityLabel", task.priority > 0 ? "P" + std::to_string(task.priority) : std::string("P0")},
      {"progress", clamp_percent(progress)},
      {"reviewCount", pending_reviews},
      {"sessionTitle", session_title},
      {"source", "collaboration"},
      {"sourceId", task.id},
      {"sourceLabel", "团队"},
      {"status", pending_reviews > 0 ? std::string_view("review") : collab_panel_status(task.status)},
      {"summary", summary},
      {"taskId", task.id},
      {"title", task.title.empty() ? std::string("未命名协作任务") : task.title},
      {"updatedAt", task.updated_at},
  };
}

// Rounds done out of the planned total; the product is taken wide so a huge count of
// finished rounds cannot overflow before the clamp.
std::int64_t long_cycle_progress(const Json& payload) {
  const auto total = json_whole_i64(json_member(&payload, "totalRounds"));
  if (!total || *total <= 0) return 0;
  const __int128 done = json_whole_i64(json_member(&payload, "completedRounds")).value_or(0);
  const __int128 percent = done * 100 / *total;
  return static_cast<std::int64_t>(std::clamp<__int128>(percent, 0, 100));
}

Json kestrix_item(const store::AppStore& store, const KestrixJobDefinitionRecord& definition) {
  const KestrixJobExecutionRecord* execution = latest_execution(store, definition.id);
  const std::string_view status = kestrix_definition_status(
      definition, execution != nullptr ? std::optional<std::string_view>(execution->status) : std::nullopt);

  std::int64_t progress = 0;
  if (definition.kind == "long_cycle") {
    progress = long_cycle_progress(definition.payload);
  } else if (status == "running") {
    progress = 50;
  } else if (status == "completed") {
    progress = 100;
  }
  std::string_view priority_label = "已停用";
  if (definition.requires_confirmation) {
    priority_label = "待确认";
  } else if (definition.enabled) {
    priority_label = "已启用";
  }
  const auto execution_text = [&](std::optional<std::string> KestrixJobExecutionRecord::*field) {
    return execution != nullptr ? optional_text(execution->*field) : Json(nullptr);
  };
  Json latest = nullptr;
  if (execution != nullptr) {
    latest = Json{{"lastError", execution_text(&KestrixJobExecutionRecord::last_error)},
                  {"lastHeartbeatAt", execution_text(&KestrixJobExecutionRecord::last_heartbeat_at)},
                  {"scheduledForAt", execution_text(&KestrixJobExecutionRecord::scheduled_for_at)},
                  {"status", execution->status}};
  }

  // The latest run's times and error also stand at the top of the item, null without a run.
  return Json{
      {"artifactCount", execution != nullptr ? execution->artifacts.size() : 0},
      {"createdAt", panel_time(definition.created_at)},
      {"definitionId", definition.id},
      {"id", "kestrix:" + definition.id},
      {"lastError", execution_text(&KestrixJobExecutionRecord::last_error)},
      {"lastHeartbeatAt", execution_text(&KestrixJobExecutionRecord::last_heartbeat_at)},
      {"latestExecution", std::move(latest)},
      {"owner", definition.owner_scope.value_or("Kestrix")},
      {"priorityLabel", priority_label},
      {"progress", progress},
      {"reviewCount", 0},
      {"scheduledForAt", execution_text(&KestrixJobExecutionRecord::scheduled_for_at)},
      {"sessionTitle", definition.source_kind.value_or(definition.kind)},
      {"source", "kestrix"},
      {"sourceId", definition.id},
      {"sourceLabel", definition.kind == "long_cycle" ? "长周期" : "Kestrix"},
      {"sourceTaskId", optional_text(definition.source_task_id)},
      {"status", status},
      {"summary", kestrix_task_content(definition)},
      {"title", definition.title.empty() ? std::string("未命名任务") : definition.title},
      {"updatedAt", panel_time(definition.updated_at)},
  };
}

unsigned item_rank(const Json& item) {
  const auto status = item.find("status");
  if (status == item.end() || !status->is_string()) return panel_status_rank("");
  return panel_status_rank(status->get_ref<const std::string&>());
}

// A number that is not a whole number within the signed 64-bit range counts as 0.
std::int64_t item_updated_at(const Json& item) {
  const auto updated = item.find("updatedAt");
  return json_whole_i64(updated == item.end() ? nullptr : &*updated).value_or(0);
}

}  // namespace

unsigned panel_status_rank(std::string_view status) {
  if (status == "review") return 0;
  if (status == "blocked") return 1;
  if (status == "running") return 2;
  if (status == "queued") return 3;
  if (status == "failed") return 4;
  if (status == "paused") return 5;
  if (status == "completed") return 6;
  return 9;
}

std::string_view collab_panel_status(std::string_view task_status) {
  if (task_status == "active" || task_status == "working" || task_status == "running" ||
      task_status == "in_progress") {
    return "running";
  }
  if (task_status == "review" || task_status == "reviewing" || task_status == "waiting_for_review") return "review";
  if (task_status == "blocked") return "blocked";
  if (task_status == "done" || task_status == "completed") return "completed";
  if (task_status == "failed" || task_status == "cancelled") return "failed";
  if (task_status == "paused" || task_status == "archived") return "paused";
  return "queued";
}

std::string_view docket_panel_status(std::string_view docket_status) {
  if (docket_status == "approved") return "completed";
  if (docket_status == "rejected") return "failed";
  if (docket_status == "changes_requested") return "blocked";
  if (docket_status == "archived" || docket_status == "skipped") return "paused";
  return "review";
}

std::string_view kestrix_definition_status(const KestrixJobDefinitionRecord& definition,
                                           std::optional<std::string_view> latest_execution_status) {
  if (definition.requires_confirmation) return "queued";
  if (definition.payload.is_object()) {
    const auto cooldown = definition.payload.find("cooldown");
    if (cooldown != definition.payload.end() && cooldown->is_object()) {
      const auto state = cooldown->find("state");
      if (state != cooldown->end() && state->is_string() && state->get_ref<const std::string&>() == "active") {
        return "blocked";
      }
    }
  }
  if (latest_execution_status) {
    const std::string_view status = *latest_execution_status;
    if (status == "leased" || status == "running" || status == "retrying") return "running";
    if (status == "completed" || status == "succeeded") return "completed";
    if (status == "failed" || status == "dead_lettered") return "failed";
  }
  return definition.enabled ? "queued" : "paused";
}

std::string kestrix_task_content(const KestrixJobDefinitionRecord& definition) {
  if (definition.payload.is_object()) {
    for (const char* key : {"goal", "prompt", "objective", "stepPrompt"}) {
      const auto found = definition.payload.find(key);
      if (found == definition.payload.end() || !found->is_string()) continue;
      const std::string_view text = trim_text(found->get_ref<const std::string&>());
      if (!text.empty()) return std::string(text);
    }
  }
  return "当前任务没有附带说明内容。";
}

Json build_task_panel(std::size_t limit, const store::AppStore& store) {
  std::unordered_map<std::string, std::int64_t> pending_reviews;
  for (const auto& docket : store.review_dockets) {
    if (docket.status == "pending" && docket.task_id) ++pending_reviews[*docket.task_id];
  }

  std::vector<Json> items;
  items.reserve(store.review_dockets.size() + store.collab_tasks.size() + store.kestrix_job_definitions.size());
  for (const auto& docket : store.review_dockets) {
    if (docket.status == "pending") items.push_back(approval_item(docket));
  }
  for (const auto& task : store.collab_tasks) {
    const auto found = pending_reviews.find(task.id);
    items.push_back(collab_item(store, task, found == pending_reviews.end() ? 0 : found->second));
  }
  for (const auto& definition : store.kestrix_job_definitions) items.push_back(kestrix_item(store, definition));

  std::ranges::stable_sort(items, [](const Json& left, const Json& right) {
    const unsigned left_rank = item_rank(left);
    const unsigned right_rank = item_rank(right);
    if (left_rank != right_rank) return left_rank < right_rank;
    return item_updated_at(left) > item_updated_at(right);
  });
  if (items.size() > limit) items.resize(limit);

  const std::size_t count = items.size();
  return Json{{"count", count}, {"items", std::move(items)}, {"success", true}};
}

Result<Json> task_panel_list_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = read_team_request<TaskPanelListRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  const std::size_t limit = runtime::collab_runtime::positive_limit(request->limit).value_or(kTaskPanelDefaultLimit);
  return persistence::with_store(state, [&](const store::AppStore& store) { return build_task_panel(limit, store); });
}

}  // namespace vantor::commands::runtime_collab
