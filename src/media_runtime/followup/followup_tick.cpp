/*
 * Each tick copies the watched tasks of the store into candidates, then reads the job projection
 * of one candidate after another. The checks run in a fixed order: a full set of outputs, outputs
 * not yet announced, the job's final status, and last the timeout; a tick starts at most one
 * message per follow-up. Because a candidate may be stale by then, both claims look at the task
 * again under the store lock before they change it. Only a granted claim leads to a bridge
 * message, which goes to a notification task together with copies of what that task needs.
 */
#include "media_runtime/followup/followup_tick.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "media_runtime/followup/followup_notify.h"
#include "runtime/media_followup/followup_record.h"
#include "media_runtime/job_store.h"
#include "media_runtime/projections.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "runtime/task_runtime.h"
#include "runtime_records/runtime_task.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::media_runtime::followup {

namespace {

using runtime_records::RuntimeTask;

// Both tails carry on the sentence that the kind's label begins in the instruction, so they start
// in mid-sentence and must follow the label directly.
constexpr std::string_view kInstructionTail = "生成后台回传任务。不要提到后台任务、session bridge、系统提示或内部轮询。";
constexpr std::string_view kProgressInstructionTail =
    "生成后台进度回传。不要提到后台任务、session bridge、系统提示或内部轮询。";

// The value when it is a JSON integer of 0 or more.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  // A negative number is dropped before the cast, since -1 would otherwise turn into the count
  // 18446744073709551615 and look like a huge number of outputs.
  const auto number = json_whole_i64(value);
  if (!number || *number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

// The job's failure text: the attempt's last error, the result's error or the cancel
// reason, whichever is a text first (an empty one counts).
std::string job_failure_text(const Json& projection) {
  if (projection.is_object()) {
    // The presence check has to come before at(), which throws on a missing path. A value that is
    // there but is no text, such as a null lastError, is passed over and the next pointer is
    // tried.
    for (const char* pointer : {"/attempt/lastError", "/result/error", "/cancelReason"}) {
      const Json::json_pointer at(pointer);
      if (projection.contains(at) && projection.at(at).is_string()) return projection.at(at).get<std::string>();
    }
  }
  return "媒体生成失败";
}

std::string result_instruction(std::string_view kind, std::string_view job_id, std::string_view reply,
                               std::string_view tail) {
  return fmt::format("你正在处理一个{}{}请直接把下面内容作为你对用户的最终回复，{}，不要放进代码块。\n\njobId: {}\n\n最终回复：\n{}",
                     runtime::media_followup::kind_label(kind), tail, runtime::media_followup::kind_markdown_style(kind), job_id, reply);
}

std::string with_gallery(std::string reply, const std::string& gallery) {
  // The gallery is empty when no artifact has a usable target; the reply then ends without a
  // dangling blank line.
  if (!trim_text(gallery).empty()) reply += "\n\n" + gallery;
  return reply;
}

std::string partial_bridge_message(std::string_view kind, std::string_view job_id,
                                   const std::vector<Json>& artifacts, std::uint64_t done, std::uint64_t expected,
                                   std::string_view failure) {
  // Used for a job that ended early but left some outputs. With 2 of 4 done, the reply names 2/4,
  // gives the failure as the reason for the rest, and still shows the gallery of the two.
  const std::string noun = runtime::media_followup::kind_label(kind);
  std::string reply = fmt::format("{}生成部分完成：已生成 {}/{} {}。剩余{}未完成：{}", noun, done, expected,
                                  runtime::media_followup::kind_measure_word(kind), noun, failure);
  return result_instruction(kind, job_id, with_gallery(std::move(reply), markdown_gallery_from_artifacts(kind, artifacts)),
                            kInstructionTail);
}

// Moves the follow-up to "notifying" when it is still watched. Granted or refused; a
// refused claim changes nothing.
Result<bool> claim_result_delivery(AppState& state, std::string_view task_id, const std::string& status_line) {
  // The status change is itself the claim: "notifying" is not a watched status, so later ticks
  // build no candidate from this task. If two ticks hold the same candidate, the second one finds
  // the new status here and is refused.
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<bool> {
    RuntimeTask* task = runtime::media_followup::find_followup_task(store, task_id);
    if (!task || !runtime::media_followup::is_watched_followup_status(task->status)) return false;
    task->status = "notifying";
    task->updated_at = now_i64();
    task->current_node = "respond";
    if (task->metadata && task->metadata->is_object()) {
      (*task->metadata)["latestText"] = status_line;
      (*task->metadata)["notificationStatus"] = "sending";
    }
    runtime::task_runtime::set_runtime_graph_node(task->graph, "execute_tools", "completed",
                                                  "media job reached terminal state", std::nullopt);
    return true;
  });
}

// Marks a progress message for `done` outputs as under way, reading the notified count
// and the progress state again under the lock.
Result<bool> claim_progress_delivery(AppState& state, const MediaFollowupCandidate& candidate, std::uint64_t done) {
  const std::string measure = runtime::media_followup::kind_measure_word(candidate.kind);
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<bool> {
    RuntimeTask* task = runtime::media_followup::find_followup_task(store, candidate.task_id);
    if (!task || !runtime::media_followup::is_watched_followup_status(task->status) || !task->metadata || !task->metadata->is_object()) return false;
    Json& metadata = *task->metadata;
    // The candidate's own count and state date from the start of the tick, and a progress task may
    // have finished since. Example: with 2 already notified, a claim for 2 is refused and a claim
    // for 3 is granted, unless another progress message is still "sending".
    const std::uint64_t notified = non_negative_integer(json_member(&metadata, "progressNotifiedCount")).value_or(0);
    const Json* progress = json_member(&metadata, "progressNotificationStatus");
    const bool sending = progress && progress->is_string() && *progress == "sending";
    if (notified >= done || sending) return false;
    metadata["latestText"] =
        fmt::format("已生成 {}/{} {}，准备回传进度。", done, candidate.expected_count, measure);
    // The task's status stays as it is, so the follow-up remains watched while the progress
    // message is out. This flag alone keeps a second progress message from starting.
    metadata["progressNotificationStatus"] = "sending";
    metadata["progressNotificationTarget"] = done;
    // Clears the wait that an earlier failed progress turn may have booked.
    metadata["progressRetryNotBefore"] = 0;
    task->updated_at = now_i64();
    store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
        task->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "media-followup.progress.pending",
        Json{{"completedCount", done}, {"expectedCount", candidate.expected_count}, {"kind", candidate.kind}}));
    return true;
  });
}

// One result of the table: claimed first, then built and handed to the result task.
struct FollowupResult {
  // Stored as the task's "latestText" by the claim; it is not the text the chat receives.
  std::string status_line;
  std::optional<std::string> failure;
  // Empty only when the job's projection could not be read.
  std::optional<Json> projection;
};

// The message comes as a function so that its text and gallery are built only after a granted
// claim. It is called before this function returns, which is why callers may capture their locals
// by reference. The projection in the result is a copy, so moving it out does not disturb the one
// the function reads.
Result<void> deliver_result(const state::AppHandle& app, AppState& state, const MediaFollowupCandidate& candidate,
                            FollowupResult result, const std::function<std::string()>& bridge_message) {
  auto claimed = claim_result_delivery(state, candidate.task_id, result.status_line);
  if (!claimed) return fail(claimed.error());
  if (!*claimed) return {};
  // The claim reaches the store file before the chat hears anything, so a restart finds
  // the follow-up "notifying" and never posts its result a second time. A failed save
  // still posts: the claim in memory keeps this process from posting twice.
  (void)persistence::persist_shared_store(state.store_path, *state.store, persistence::kStoreLockPoisoned);
  dispatch_media_followup_notification(app, state, candidate, bridge_message(), std::move(result.failure),
                                       std::move(result.projection));
  return {};
}

std::vector<Json> artifact_list(const Json& projection) {
  const Json* items = json_member(&projection, "artifacts");
  if (!items || !items->is_array()) return {};
  return std::vector<Json>(items->begin(), items->end());
}

Result<void> handle_candidate(const state::AppHandle& app, AppState& state, const MediaFollowupCandidate& candidate) {
  const std::string noun = runtime::media_followup::kind_label(candidate.kind);
  const std::string& job_id = candidate.job_id;

  // The lambda limits the database connection to the read, so it is not held while the store is
  // claimed and the message is sent.
  Result<Json> projection = [&]() -> Result<Json> {
    auto db = open_media_runtime_connection(state);
    if (!db) return fail(db.error());
    return get_job_projection_with_connection(**db, job_id);
  }();
  // One failed read settles the follow-up: once the claim is granted it is no longer watched, so
  // no later tick reads the job again.
  if (!projection) {
    const std::string error = projection.error().message();
    return deliver_result(app, state, candidate, {"读取" + noun + "任务状态失败，准备回传结果。", error, std::nullopt},
                          [&] {
                            return build_failure_bridge_message(candidate.kind, job_id,
                                                                "读取" + noun + "任务状态失败：" + error);
                          });
  }

  const Json* items = json_member(&*projection, "artifacts");
  const bool has_array = items && items->is_array();
  const std::uint64_t outputs = has_array ? items->size() : 0;
  // An expected count of 0 is raised to 1. Otherwise a job with an empty artifact list would pass
  // the next check as 0 of 0 and be announced as finished.
  const std::uint64_t expected = std::max<std::uint64_t>(candidate.expected_count, 1);
  const std::uint64_t done = std::min(expected, outputs);

  // The outputs decide here, not the job's status. With 4 of 4 artifacts present the success
  // message goes out even if the status is not yet "completed", and a progress message still under
  // way does not hold it back.
  if (has_array && outputs >= expected) {
    return deliver_result(app, state, candidate, {noun + "已生成完成，准备回传聊天。", std::nullopt, *projection},
                          [&] { return build_success_bridge_message(candidate.kind, job_id, artifact_list(*projection)); });
  }

  // Unannounced outputs come before the final status. A job that ends as "completed" with 3 of 4
  // outputs and none announced first sends the progress message for 3; a later tick, finding 3
  // notified, goes on to the result. While a retry wait is running, this step is skipped and the
  // checks below may deliver the result without the progress message.
  if (outputs > candidate.progress_notified_count && now_i64() >= candidate.progress_retry_not_before &&
      candidate.progress_notification_status != "sending") {
    auto claimed = claim_progress_delivery(state, candidate, done);
    if (!claimed) return fail(claimed.error());
    // A refused claim does not end the handling; the checks below still run with the same
    // projection.
    if (*claimed) {
      const std::string measure = runtime::media_followup::kind_measure_word(candidate.kind);
      const std::string gallery = markdown_gallery_from_artifacts(candidate.kind, artifact_list(*projection));
      const std::string reply =
          !trim_text(gallery).empty()
              ? fmt::format("已生成 {}/{} {}。\n\n{}", done, candidate.expected_count, measure, gallery)
              : fmt::format("{}生成进度：已完成 {}/{} {}。", noun, done, candidate.expected_count, measure);
      dispatch_media_followup_progress_notification(
          app, state,
          MediaFollowupProgressDelivery{candidate.task_id, candidate.session_id, candidate.kind,
                                        result_instruction(candidate.kind, job_id, reply, kProgressInstructionTail),
                                        candidate.expected_count, done});
      return {};
    }
  }

  // The results below wait until the progress message has been recorded as delivered or failed, so
  // the two do not run side by side in the same chat session. The timeout waits too.
  if (candidate.progress_notification_status == "sending") return {};

  const Json* status_value = json_member(&*projection, "status");
  const std::string status = status_value && status_value->is_string() ? status_value->get<std::string>() : "";
  if (status == "completed") {
    // A completed job with fewer outputs than expected still counts as a success, since nothing
    // more will come. Without any output it is reported as a failure.
    if (has_array && outputs > 0) {
      return deliver_result(
          app, state, candidate, {noun + "已生成完成，准备回传聊天。", std::nullopt, *projection},
          [&] { return build_success_bridge_message(candidate.kind, job_id, artifact_list(*projection)); });
    }
    const std::string error = noun + "任务完成，但没有产出可展示产物。";
    return deliver_result(app, state, candidate,
                          {noun + "任务已结束，但没有可展示产物，准备回传失败结果。", error, *projection},
                          [&] { return build_failure_bridge_message(candidate.kind, job_id, error); });
  }
  if (status == "failed" || status == "dead_lettered" || status == "cancelled") {
    const std::string failure = job_failure_text(*projection);
    return deliver_result(app, state, candidate, {noun + "任务已结束，准备回传失败结果。", failure, *projection}, [&] {
      // The outputs that exist are shown even though the job failed or was cancelled; the failure
      // text goes with them either way.
      if (outputs > 0) {
        return partial_bridge_message(candidate.kind, job_id, artifact_list(*projection), done, expected, failure);
      }
      return build_failure_bridge_message(candidate.kind, job_id, failure);
    });
  }
  const std::int64_t now = now_i64();
  // A creation time ahead of the clock gives age 0, so a clock that was set back cannot produce a
  // negative age.
  const std::int64_t age = now >= candidate.created_at ? now - candidate.created_at : 0;
  if (age >= kFollowupTimeoutMs) {
    // The 60 is kFollowupTimeoutMs in minutes (3,600,000 / 60,000) and has to change together with
    // it.
    const std::string error = fmt::format("等待{}生成超时（{} 分钟）", noun, 60);
    return deliver_result(app, state, candidate, {noun + "生成等待超时，准备回传失败结果。", error, *projection},
                          [&] { return build_failure_bridge_message(candidate.kind, job_id, error); });
  }
  return {};
}

}  // namespace

std::optional<MediaFollowupCandidate> media_followup_candidate(const RuntimeTask& task) {
  if (task.task_type != runtime::media_followup::kMediaFollowupTaskType || !runtime::media_followup::is_watched_followup_status(task.status) || !task.metadata) {
    return std::nullopt;
  }
  const Json& metadata = *task.metadata;
  const Json* session_id = json_member(&metadata, "sessionId");
  const Json* job_id = json_member(&metadata, "jobId");
  if (!session_id || !session_id->is_string() || !job_id || !job_id->is_string()) return std::nullopt;

  MediaFollowupCandidate candidate;
  candidate.task_id = task.id;
  candidate.session_id = session_id->get<std::string>();
  candidate.job_id = job_id->get<std::string>();
  const Json* kind = json_member(&metadata, "kind");
  candidate.kind = runtime::media_followup::normalize_followup_kind(kind && kind->is_string() ? kind->get_ref<const std::string&>() : "");
  const Json* progress = json_member(&metadata, "progressNotificationStatus");
  // A task without a text state counts as "idle", which lets its first progress message through.
  candidate.progress_notification_status = progress && progress->is_string() ? progress->get<std::string>() : "idle";
  const Json* expected = json_member(&metadata, "expectedCount");
  // "imageCount" is read only when "expectedCount" is absent. An "expectedCount" that is present
  // but unusable, such as the text "4" or -2, does not fall back to it and gives 1.
  if (!expected) expected = json_member(&metadata, "imageCount");
  candidate.expected_count = non_negative_integer(expected).value_or(1);
  candidate.progress_notified_count = non_negative_integer(json_member(&metadata, "progressNotifiedCount")).value_or(0);
  candidate.progress_retry_not_before = json_whole_i64(json_member(&metadata, "progressRetryNotBefore")).value_or(0);
  candidate.created_at = task.created_at;
  return candidate;
}

Result<void> tick_media_followups(const state::AppHandle& app, AppState& state) {
  // The candidates are copied out so that the store is not held during the database reads, and so
  // that the claims can take it for writing themselves.
  auto candidates = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<MediaFollowupCandidate> found;
    for (const RuntimeTask& task : store.runtime_tasks) {
      if (auto candidate = media_followup_candidate(task)) found.push_back(std::move(*candidate));
    }
    return found;
  });
  if (!candidates) return fail(candidates.error());
  for (const MediaFollowupCandidate& candidate : *candidates) {
    if (auto handled = handle_candidate(app, state, candidate); !handled) return handled;
  }
  return {};
}

std::string markdown_gallery_from_artifacts(std::string_view kind, const std::vector<Json>& artifacts) {
  const bool image = runtime::media_followup::normalize_followup_kind(kind) == "image";
  std::string gallery;
  for (std::size_t index = 0; index < artifacts.size(); ++index) {
    const Json& artifact = artifacts[index];
    std::string target;
    // The preview URL wins over the path. A preview URL that is missing, not a text or blank
    // leaves the target empty, and the loop goes on to the path.
    for (const char* key : {"previewUrl", "absolutePath"}) {
      const Json* value = json_member(&artifact, key);
      if (!value || !value->is_string()) continue;
      target = std::string(trim_text(value->get_ref<const std::string&>()));
      if (!target.empty()) break;
    }
    // A skipped artifact still uses up its index, so a numbered label follows the position in the
    // job: if the second of three has no target, the third is still number 3.
    if (target.empty()) continue;
    std::string link = target;
    const bool file_url = target.size() >= 7 && target.starts_with("file://");
    // The absolute-path test follows the rules of the platform it runs on, so Windows forms are
    // also matched by their text: a leading double backslash, or a colon as second character as in
    // "C:". Web addresses match neither and stay unchanged.
    const bool local_path = std::filesystem::path(target).is_absolute() ||
                            (target.size() >= 2 && (target.starts_with("\\\\") || target[1] == ':'));
    if (!file_url && local_path) link = helpers::file_url_for_path(target);
    std::string label = artifact_label(artifact, index);
    // Square brackets in a title could end the Markdown label too early and break the link.
    std::replace(label.begin(), label.end(), '[', ' ');
    std::replace(label.begin(), label.end(), ']', ' ');
    if (!gallery.empty()) gallery += "\n\n";
    // The angle brackets let a link target contain spaces and parentheses.
    gallery += fmt::format("{}[{}](<{}>)", image ? "!" : "", label, link);
  }
  return gallery;
}

std::string build_success_bridge_message(std::string_view kind, std::string_view job_id,
                                         const std::vector<Json>& artifacts) {
  std::string reply = with_gallery(runtime::media_followup::kind_label(kind) + "已生成完成。", markdown_gallery_from_artifacts(kind, artifacts));
  return result_instruction(kind, job_id, reply, kInstructionTail);
}

std::string build_failure_bridge_message(std::string_view kind, std::string_view job_id, std::string_view error) {
  const std::string noun = runtime::media_followup::kind_label(kind);
  // There is no gallery in this reply, so it has its own template with a fixed wording in place of
  // the kind's Markdown style.
  return fmt::format(
      "你正在处理一个{}{}请直接把下面内容作为你对用户的最终回复，保持中文，不要放进代码块。\n\njobId: {}\n\n最终回复：\n{}生成未完成：{}",
      noun, kInstructionTail, job_id, noun, error);
}

void dispatch_media_followup_notification(const state::AppHandle& app, AppState& state,
                                          const MediaFollowupCandidate& candidate, std::string bridge_message,
                                          std::optional<std::string> failure, std::optional<Json> projection) {
  // The candidate belongs to the tick's list and is gone once the tick returns, while the task may
  // run later; the delivery therefore owns copies of its texts.
  MediaFollowupResultDelivery delivery{candidate.task_id, candidate.session_id, candidate.kind,
                                       std::move(bridge_message), std::move(failure), std::move(projection)};
  // The task uses the handle and state passed to it, not this call's references, which may no
  // longer be valid when the pool gets to it.
  run_followup_task_detached(app, state, [delivery = std::move(delivery)](const state::AppHandle& handle,
                                                                          AppState& task_state) {
    run_media_followup_result_task(handle, task_state, delivery);
  });
}

}  // namespace vantor::media_runtime::followup
