#include "media_runtime/followup/followup_notify.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/exchange.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "runtime/media_followup/followup_record.h"
#include "persistence/store_access.h"
#include "runtime/task_runtime.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::media_runtime::followup {

namespace {

using runtime_records::RuntimeTask;



std::optional<std::string> trimmed_string(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text(trim_text(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

Json member_or_null(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value ? *value : Json(nullptr);
}

}  // namespace

std::string artifact_label(const Json& artifact, std::size_t index) {
  const Json* metadata = json_member(&artifact, "metadata");
  const Json* title = json_member(metadata, "title");
  if (!title || !title->is_string()) title = json_member(&artifact, "title");
  if (auto label = trimmed_string(title)) return *label;
  return fmt::format("生成图片 {}", index + 1);
}

std::vector<runtime_records::RuntimeArtifact> runtime_artifacts_from_projection(const Json& projection) {
  std::vector<runtime_records::RuntimeArtifact> artifacts;
  const Json* items = json_member(&projection, "artifacts");
  if (!items || !items->is_array()) return artifacts;
  const Json* kind = json_member(&projection, "kind");
  std::string type = "generated-image";
  if (kind && kind->is_string() && *kind == "video") type = "generated-video";
  if (kind && kind->is_string() && *kind == "audio") type = "generated-audio";
  std::size_t index = 0;
  for (const Json& item : *items) {
    const Json* path = json_member(&item, "absolutePath");
    std::optional<std::string> artifact_path;
    if (path && path->is_string()) artifact_path = path->get<std::string>();
    artifacts.push_back(
        runtime_records::RuntimeArtifact::create(type, artifact_label(item, index), artifact_path, item, std::nullopt));
    ++index;
  }
  return artifacts;
}

Result<void> notify_session_with_media_result(const state::AppHandle& app, AppState& state,
                                              std::string_view session_id, std::string_view bridge_message) {
  agent::ChatExchangeRequest request;
  request.message = std::string(bridge_message);
  request.display_content = std::string(bridge_message);
  request.session_id = std::string(session_id);
  auto turn = agent::PreparedSessionAgentTurn::chat(std::move(request));
  // The turn's after-work may outlive this task, so it gets the application's own
  // handle when that one serves this state; any other handle runs the turn without it.
  auto global = state::global_app_handle();
  auto outcome = global && state::managed_state(*global) == &state
                     ? agent::agent_loop::execute_prepared_session_agent_turn(global, state, turn)
                     : agent::agent_loop::execute_prepared_session_agent_turn(app, state, turn);
  if (!outcome) return fail(outcome.error());
  return {};
}

void finish_media_followup_task(AppState& state, std::string_view task_id, std::string_view status,
                                std::string_view summary, const std::optional<std::string>& error,
                                const std::optional<Json>& projection) {
  const bool completed = status == "completed";
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    RuntimeTask* task = runtime::media_followup::find_followup_task(store, task_id);
    if (!task) return;
    const std::int64_t now = now_i64();
    task->status = std::string(status);
    task->updated_at = now;
    task->completed_at = now;
    task->last_error = error;
    task->current_node = completed ? "save_artifact" : "respond";
    if (task->metadata && task->metadata->is_object()) {
      (*task->metadata)["latestText"] = std::string(summary);
      (*task->metadata)["notificationStatus"] = completed ? "sent" : "failed";
    }
    if (completed && projection) {
      auto artifacts = runtime_artifacts_from_projection(*projection);
      if (!artifacts.empty()) {
        task->artifacts = std::move(artifacts);
        runtime::task_runtime::set_runtime_graph_node(task->graph, "save_artifact", "completed",
                                                      "generated images saved", std::nullopt);
      }
    }
    std::optional<Json> checkpoint_payload;
    if (projection) {
      const Json* items = json_member(&*projection, "artifacts");
      checkpoint_payload = Json{{"jobId", member_or_null(*projection, "jobId")},
                                {"status", member_or_null(*projection, "status")},
                                {"artifactCount", items && items->is_array() ? items->size() : 0}};
    }
    task->checkpoints.push_back(runtime_records::RuntimeCheckpoint::create(
        completed ? "media-followup.completed" : "media-followup.failed", task->current_node.value_or(""),
        std::string(summary), std::move(checkpoint_payload)));
    store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
        task->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(status),
        Json{{"summary", std::string(summary)},
             {"error", error ? Json(*error) : Json(nullptr)},
             {"projection", projection ? *projection : Json(nullptr)}}));
  });
}

void finish_media_followup_progress_notification(AppState& state, std::string_view task_id, std::uint64_t done,
                                                 std::uint64_t expected, std::string_view kind,
                                                 const std::optional<std::string>& error) {
  const std::string measure = runtime::media_followup::kind_measure_word(kind);
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    RuntimeTask* task = runtime::media_followup::find_followup_task(store, task_id);
    if (!task) return;
    // A progress turn may end after the result task closed the follow-up; the closed
    // follow-up keeps its final state and only the trace records the late outcome.
    if (runtime::media_followup::is_watched_followup_status(task->status)) {
      const std::int64_t now = now_i64();
      task->updated_at = now;
      if (task->metadata && task->metadata->is_object()) {
        Json& metadata = *task->metadata;
        metadata["progressNotificationStatus"] = "idle";
        metadata["progressRetryNotBefore"] = error ? now + kProgressRetryDelayMs : 0;
        if (error) {
          metadata["latestText"] = fmt::format("进度回传失败（{}/{} {}），稍后重试。", done, expected, measure);
        } else {
          metadata["progressNotifiedCount"] = done;
          metadata["latestText"] = fmt::format("已回传进度 {}/{} {}。", done, expected, measure);
        }
      }
    }
    store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
        task->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        error ? "media-followup.progress.failed" : "media-followup.progress.sent",
        Json{{"completedCount", done},
             {"expectedCount", expected},
             {"kind", runtime::media_followup::normalize_followup_kind(kind)},
             {"error", error ? Json(*error) : Json(nullptr)}}));
  });
}

void run_media_followup_result_task(const state::AppHandle& app, AppState& state,
                                    const MediaFollowupResultDelivery& delivery) {
  const std::string noun = runtime::media_followup::kind_label(delivery.kind);
  auto turn = notify_session_with_media_result(app, state, delivery.session_id, delivery.bridge_message);
  if (turn) {
    finish_media_followup_task(state, delivery.task_id, "completed", noun + "生成完成，结果已回传到聊天。",
                               std::nullopt, delivery.projection);
    return;
  }
  finish_media_followup_task(state, delivery.task_id, "failed", noun + "任务已结束，但回传聊天失败。",
                             delivery.failure ? *delivery.failure : turn.error().message(), delivery.projection);
}

void run_media_followup_progress_task(const state::AppHandle& app, AppState& state,
                                      const MediaFollowupProgressDelivery& delivery) {
  auto turn = notify_session_with_media_result(app, state, delivery.session_id, delivery.bridge_message);
  finish_media_followup_progress_notification(state, delivery.task_id, delivery.done, delivery.expected,
                                              delivery.kind,
                                              turn ? std::nullopt : std::optional<std::string>(turn.error().message()));
}

void run_followup_task_detached(const state::AppHandle& app, AppState& state,
                                std::function<void(const state::AppHandle&, AppState&)> task) {
  std::shared_ptr<const state::AppHandle> kept = state::shared_app_handle(app);
  if (!kept) {
    if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
      kept = std::make_shared<const state::ManagedAppHandle>(managed->shell(), managed->shared_state());
    }
  }
  AppState* kept_state = kept ? state::managed_state(*kept) : nullptr;
  if (!kept_state) {
    task(app, state);
    return;
  }
  base::post_blocking([kept, kept_state, task = std::move(task)] { task(*kept, *kept_state); });
}

void dispatch_media_followup_progress_notification(const state::AppHandle& app, AppState& state,
                                                   MediaFollowupProgressDelivery delivery) {
  run_followup_task_detached(app, state, [delivery = std::move(delivery)](const state::AppHandle& handle,
                                                                          AppState& task_state) {
    run_media_followup_progress_task(handle, task_state, delivery);
  });
}

}  // namespace vantor::media_runtime::followup
