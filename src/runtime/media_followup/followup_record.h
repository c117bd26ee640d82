// src/runtime/media_followup/followup_record.h
//
// A media follow-up: a runtime task of type "media-followup" that remembers which chat
// session waits for which media job, so the result can be posted back into that chat
// when the job ends. Its metadata object holds the follow-up state that registration,
// the tick and the notification turns share; the kind vocabulary below names the
// media in every text they write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"
#include "store/app_store_fwd.h"

namespace vantor {
}

namespace vantor::runtime::media_followup {

inline constexpr std::string_view kMediaFollowupTaskType = "media-followup";

// "image", "video" or "audio": the trimmed kind compared exactly; "video" stays video,
// "audio" and "voice_clone" are audio, everything else is image.
std::string normalize_followup_kind(std::string_view kind);
// The noun of the kind's follow-up kind: "图片", "视频", "音频".
std::string kind_label(std::string_view kind);
// The measure word of the kind's follow-up kind: "张", "条", "段".
std::string kind_measure_word(std::string_view kind);
// How the agent is told to keep the reply's Markdown for the kind's follow-up kind.
std::string kind_markdown_style(std::string_view kind);

// Whether a follow-up in this status is still watched: "pending" or "running".
bool is_watched_followup_status(std::string_view status);
// The task with this id in the store's runtime tasks, or null.
runtime_records::RuntimeTask* find_followup_task(store::AppStore& store, std::string_view task_id);

// Registers a follow-up for `job_id` in the chat session `session_id`: a "running"
// task with its "media-followup.started" trace, all in one store change. Answers
// {"expectedCount", "jobId", "kind", "status", "success": true, "taskId",
// "taskType": "media-followup"}; an expected count of 0 counts as 1. Fails with the
// store lock's text, or "failed to initialize media follow-up task".
Result<Json> spawn_media_job_followup_for_kind(const state::AppHandle& app, std::string_view runtime_mode,
                                               std::string_view session_id, std::string_view job_id,
                                               std::string_view kind, std::uint64_t expected_count);

}  // namespace vantor::runtime::media_followup
