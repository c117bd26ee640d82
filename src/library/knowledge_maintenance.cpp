#include "library/knowledge_maintenance.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "provider_runtime/chat_model_tasks.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "knowledge/document_sources.h"
#include "knowledge/note_transcription.h"
#include "knowledge/projection.h"
#include "knowledge/youtube_entries.h"
#include "knowledge/youtube_subtitles.h"
#include "library/refusal.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::library {

// An item is read leniently, as the page and older callers send it: whatever it is, it
// answers for itself in the results rather than failing the batch.
bool read_request_value(const Json& value, KnowledgeDeleteBatchItem& out, std::string_view, std::string&) {
  out.id = payload_string(value, "id").value_or("");
  out.kind = payload_string(value, "kind").value_or("");
  return true;
}

}  // namespace vantor::library

namespace vantor {

VANTOR_RECORD(library::KnowledgeDeleteBatchRequest, "KnowledgeDeleteBatchRequest",
    required("items", &library::KnowledgeDeleteBatchRequest::items));

}  // namespace vantor

namespace vantor::library {

namespace {

using DeleteOperation = Result<Json> (*)(const state::AppHandle&, AppState&, std::string_view);

// The deletion of each catalog item kind; kinds are compared exactly (no case folding).
DeleteOperation delete_operation_for_kind(std::string_view kind) {
  if (kind == "redbook-note" || kind == "link-article" || kind == "zhihu-answer" || kind == "zhihu-article" ||
      kind == "wechat-article") {
    return &knowledge::delete_note;
  }
  if (kind == "youtube-video") return &knowledge::delete_youtube_note;
  if (kind == "document-source") return &knowledge::delete_document_source;
  return nullptr;
}

Json batch_item_result(const std::string& id, const std::string& kind, bool success, Json error) {
  return Json{{"error", std::move(error)}, {"id", id}, {"kind", kind}, {"success", success}};
}

// Records read from the workspace files when the store holds none yet. A failure only
// means the store stays as it is, which the lookups that follow report as not found.
void hydrate_knowledge(AppState& state) { (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state); }

struct SummaryCandidate {
  std::string id;
  std::string title;
  std::string subtitle;
};

}  // namespace

std::string youtube_summary_prompt(std::string_view title, std::string_view subtitle) {
  return fmt::format("请基于下面的视频字幕，输出一段中文摘要，控制在 120 字以内。\n\n标题：{}\n\n字幕：\n{}", title,
                     subtitle);
}

Result<KnowledgeDeleteBatchRequest> read_knowledge_delete_batch_request(const Json& payload) {
  auto request = record_io::read_request<KnowledgeDeleteBatchRequest>(payload);
  if (!request) return fail("knowledge delete batch requires `items`");
  return std::move(*request);
}

Result<Json> knowledge_delete_batch_value(const state::AppHandle& app, AppState& state,
                                          const KnowledgeDeleteBatchRequest& request) {
  Json results = Json::array();
  std::size_t deleted = 0;
  for (const auto& [id, kind] : request.items) {
    if (id.empty()) {
      results.push_back(batch_item_result(id, kind, false, "缺少知识库条目 ID"));
      continue;
    }
    const DeleteOperation operation = delete_operation_for_kind(kind);
    Result<Json> answer = operation ? operation(app, state, id) : Result<Json>(refusal("不支持的知识库条目类型"));
    if (!answer) {
      results.push_back(batch_item_result(id, kind, false, answer.error().message()));
      continue;
    }
    const Json* success = json_member(&*answer, "success");
    const bool succeeded = success && success->is_boolean() && success->get<bool>();
    const Json* error = json_member(&*answer, "error");
    results.push_back(batch_item_result(id, kind, succeeded, error ? *error : Json()));
    if (succeeded) ++deleted;
  }
  const std::size_t failed = results.size() - deleted;
  return Json{{"deleted", deleted}, {"failed", failed}, {"results", std::move(results)}, {"success", failed == 0}};
}

Result<Json> knowledge_transcribe_value(const state::AppHandle& app, AppState& state, std::string_view note_id) {
  hydrate_knowledge(state);
  auto note = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::KnowledgeNoteRecord> {
    for (const store::KnowledgeNoteRecord& record : store.knowledge_notes) {
      if (record.id == note_id) return record;
    }
    return std::nullopt;
  });
  if (!note) return fail(note.error());
  if (!*note) return refusal("笔记不存在");

  // The first source the note has is the one meant, even when it is blank.
  const std::optional<std::string>& source = (*note)->video ? (*note)->video : (*note)->video_url;
  if (!source || is_blank(*source)) return refusal("这条知识库记录没有可转录的视频来源");

  auto transcript = knowledge::transcribe_note_media_source(state, note_id, *source);
  if (!transcript) return fail(transcript.error());
  return knowledge::persist_note_transcript(&app, state, note_id, *transcript);
}

Result<Json> knowledge_read_youtube_subtitle_value(AppState& state, std::string_view id) {
  hydrate_knowledge(state);
  return persistence::with_store(state, [&](const store::AppStore& store) {
    // A video saved without a video id must not answer a request that names no id.
    if (id.empty()) return Json("");
    for (const store::YoutubeVideoRecord& video : store.youtube_videos) {
      if (video.id == id || video.video_id == id) return Json(video.subtitle_content.value_or(""));
    }
    return Json("");
  });
}

Result<Json> knowledge_youtube_regenerate_summaries_value(AppState& state) {
  hydrate_knowledge(state);
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  auto candidates = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<SummaryCandidate> found;
    for (const store::YoutubeVideoRecord& video : store.youtube_videos) {
      if (!video.has_subtitle || (video.summary && !is_blank(*video.summary))) continue;
      found.push_back({video.id, video.title, video.subtitle_content.value_or("")});
    }
    return found;
  });
  if (!candidates) return fail(candidates.error());

  // One model call after another with no lock held; the first failure drops the run.
  std::vector<std::pair<std::string, std::string>> summaries;
  for (const SummaryCandidate& candidate : *candidates) {
    if (is_blank(candidate.subtitle)) continue;
    auto summary = provider_runtime::run_model_text_task_with_settings(
        *settings, {}, youtube_summary_prompt(candidate.title, candidate.subtitle));
    if (!summary) return fail(summary.error());
    summaries.emplace_back(candidate.id, std::move(*summary));
  }
  if (auto saved = knowledge::save_youtube_summaries(state, summaries); !saved) return fail(saved.error());
  return Json{{"success", true}, {"updated", summaries.size()}};
}

}  // namespace vantor::library
