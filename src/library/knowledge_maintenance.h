#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge base kept item by item: batch deletions, note transcription and
// saved-video subtitles and summaries. The lasting work is done by the knowledge
// operations these call; they emit the front-end events.
namespace vantor::library {

// One item of a batch deletion: its id and kind, trimmed; "" for one that is missing or
// no text, and for both when the item is no object.
struct KnowledgeDeleteBatchItem {
  std::string id;
  std::string kind;
};

// The record reader's hook for an item (record_io/request.h); it never fails.
bool read_request_value(const Json& value, KnowledgeDeleteBatchItem& out, std::string_view path, std::string& error);

struct KnowledgeDeleteBatchRequest {
  std::vector<KnowledgeDeleteBatchItem> items;
};

// Reads a batch deletion's "items" ({"id", "kind"}); fails with "knowledge delete batch
// requires `items`" when the payload is no object or "items" is not an array.
Result<KnowledgeDeleteBatchRequest> read_knowledge_delete_batch_request(const Json& payload);

// Deletes each item with the operation of its kind; an item that fails never stops the
// others. Answers {"deleted", "failed", "results", "success"} with one {"error", "id",
// "kind", "success"} per item in order.
Result<Json> knowledge_delete_batch_value(const state::AppHandle& app, AppState& state,
                                          const KnowledgeDeleteBatchRequest& request);

// Transcribes the note's video (its "video", else its "videoUrl") and stores the
// transcript with the note. Refuses "笔记不存在" and "这条知识库记录没有可转录的视频来源";
// a failed transcription is the error text and nothing is stored.
Result<Json> knowledge_transcribe_value(const state::AppHandle& app, AppState& state, std::string_view note_id);

// The subtitle text of the first saved video whose id or video id is `id`; "" when none
// matches (an empty id matches nothing) or the video has no subtitle text.
Result<Json> knowledge_read_youtube_subtitle_value(AppState& state, std::string_view id);

// Asks the chat model for a summary of every saved video that has subtitles but no
// summary, then saves them all; the first failed model call is the error text and
// nothing is saved. Answers {"success": true, "updated": n}.
Result<Json> knowledge_youtube_regenerate_summaries_value(AppState& state);

// The prompt that asks for one video's summary; title and subtitle go in as stored.
std::string youtube_summary_prompt(std::string_view title, std::string_view subtitle);

}  // namespace vantor::library
