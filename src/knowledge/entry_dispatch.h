#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The kind trimmed of Unicode white space, "text" read as "text-note"; nothing else is
// changed (no case folding).
std::string normalize_entry_kind(std::string_view kind);

// The active space id, or "当前仅支持写入活动空间；请求 spaceId=…，活动空间=…" when a
// non-blank requested id (trimmed) differs from it. A damaged store lock gives the
// accessor's error.
Result<std::string> ensure_supported_space(const AppState& state, const std::optional<std::string>& space_id);

// Sends the request to the writer of its kind (YouTube videos or notes) and answers
// that writer's value unchanged. Fails with "knowledge entry kind 不能为空" or
// "暂不支持的 knowledge entry kind: {kind}" before anything is touched. Without a handle
// the writers send no events.
Result<Json> ingest_entry(const state::AppHandle* app, AppState& state, KnowledgeEntryIngestRequest request);

}  // namespace vantor::knowledge
