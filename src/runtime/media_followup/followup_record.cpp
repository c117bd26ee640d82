/*
 * Registers a background task that waits for a media job on behalf of a chat session, and supplies
 * the wording used for each kind of media. The kind is first reduced to image, video or audio, and
 * the texts and metadata are built from that. One store change then creates the task, moves it to
 * its waiting step and adds a trace. The answer is made from a copy of the task, after that change
 * has ended.
 */
#include "runtime/media_followup/followup_record.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "runtime/agent_engine.h"
#include "runtime/task_runtime.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::runtime::media_followup {

// Applying it twice gives the same result, so the text helpers below accept raw and normalized
// kinds alike. The comparison is case-sensitive: " video " becomes "video", but "Video" falls
// through to "image".
std::string normalize_followup_kind(std::string_view kind) {
  const std::string_view trimmed = trim_text(kind);
  if (trimmed == "video") return "video";
  if (trimmed == "audio" || trimmed == "voice_clone") return "audio";
  return "image";
}

std::string kind_label(std::string_view kind) {
  const std::string normalized = normalize_followup_kind(kind);
  if (normalized == "video") return "视频";
  if (normalized == "audio") return "音频";
  return "图片";
}

std::string kind_measure_word(std::string_view kind) {
  const std::string normalized = normalize_followup_kind(kind);
  if (normalized == "video") return "条";
  if (normalized == "audio") return "段";
  return "张";
}

std::string kind_markdown_style(std::string_view kind) {
  const std::string normalized = normalize_followup_kind(kind);
  if (normalized == "video") return "保持中文、保持 Markdown 视频链接或文件链接语法";
  if (normalized == "audio") return "保持中文、保持 Markdown 文件链接语法";
  return "保持中文、保持 Markdown 图片语法";
}

bool is_watched_followup_status(std::string_view status) { return status == "pending" || status == "running"; }

// The pointer leads into the store's own list. Use it only while the store is held and before
// tasks are added or removed.
runtime_records::RuntimeTask* find_followup_task(store::AppStore& store, std::string_view task_id) {
  auto task = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                           [&](const runtime_records::RuntimeTask& t) { return t.id == task_id; });
  return task == store.runtime_tasks.end() ? nullptr : &*task;
}

Result<Json> spawn_media_job_followup_for_kind(const state::AppHandle& app, std::string_view runtime_mode,
                                               std::string_view session_id, std::string_view job_id,
                                               std::string_view kind, std::uint64_t expected_count) {
  AppState* state = state::managed_state(app);
  if (!state) return fail("application state is not available");

  const std::string normalized = normalize_followup_kind(kind);
  // Zero is raised before any text is built, so title, goal, metadata and trace agree. Kind
  // "voice_clone" with count 0 gives the title "音频结果回传 · 1 段".
  const std::uint64_t count = std::max<std::uint64_t>(expected_count, 1);
  const std::string noun = kind_label(normalized);
  const std::string measure = kind_measure_word(normalized);
  const std::string title = fmt::format("{}结果回传 · {} {}", noun, count, measure);
  const std::string goal = fmt::format("等待 {} {}{}生成完成，并在当前聊天中回传结果。", count, measure, noun);

  // The starting state of the follow-up: nothing notified yet and both notification statuses idle.
  // Three images give expectedCount 3 and imageCount 3, whereas three videos give expectedCount 3
  // and imageCount 0.
  Json metadata = {
      {"sessionId", std::string(session_id)},
      {"jobId", std::string(job_id)},
      {"kind", normalized},
      {"expectedCount", count},
      {"imageCount", normalized == "image" ? count : 0},
      {"title", title},
      {"intent", "long_running_task"},
      {"forceLongRunningTask", true},
      {"deliveryPolicy", "background_followup"},
      {"latestText", fmt::format("等待{}生成完成", noun)},
      {"notificationStatus", "idle"},
      {"progressNotificationStatus", "idle"},
      {"progressNotifiedCount", 0},
      {"progressRetryNotBefore", 0},
  };
  const runtime_records::IntentRoute route =
      runtime::agent_engine::runtime_direct_route_record(runtime_mode, goal, metadata);

  auto stored = persistence::with_store_mut(*state, [&](store::AppStore& store) -> Result<runtime_records::RuntimeTask> {
    const auto created = runtime::task_runtime::store_runtime_task(
        store, std::string(kMediaFollowupTaskType), std::string(runtime_mode), std::string(session_id), goal, route,
        metadata);
    // `created` is a local constant copy, so the task is looked up again by id to change the
    // stored record itself.
    runtime_records::RuntimeTask* task = find_followup_task(store, created.id);
    if (!task) return fail("failed to initialize media follow-up task");
    runtime::task_runtime::mark_task_running(*task, "waiting for media job completion");
    // Keeps the current node in step with the graph: "plan" is completed and "execute_tools" is
    // the running node while the job is awaited.
    task->current_node = "execute_tools";
    runtime::task_runtime::set_runtime_graph_node(task->graph, "plan", "completed", "follow-up task created",
                                                  std::nullopt);
    runtime::task_runtime::set_runtime_graph_node(task->graph, "execute_tools", "running",
                                                  "waiting for media job completion", std::nullopt);
    store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
        task->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "media-followup.started",
        Json{{"jobId", std::string(job_id)}, {"kind", normalized}, {"expectedCount", count}}));
    // Returns a copy, so the id and the status set above can be read once the store is no longer
    // held.
    return *task;
  });
  if (!stored) return fail(stored.error());

  return Json{{"success", true},
              {"taskId", stored->id},
              {"status", stored->status},
              {"jobId", std::string(job_id)},
              {"kind", normalized},
              {"expectedCount", count},
              {"taskType", std::string(kMediaFollowupTaskType)}};
}

}  // namespace vantor::runtime::media_followup
