#include "knowledge/entry_dispatch.h"

#include <array>
#include <algorithm>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "knowledge/note_entry_writer.h"
#include "knowledge/youtube_entries.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::knowledge {

namespace {

constexpr std::array<std::string_view, 27> kNoteKinds = {
    "x-post",         "x-page",         "webpage",        "article",        "xhs-note",
    "xhs-video",      "text-note",      "xhs-blogger",    "tiktok-page",    "reddit-post",
    "reddit-page",    "douyin-video",   "link-article",   "zhihu-answer",   "xhs-comments",
    "tiktok-video",   "zhihu-article",  "bilibili-page",  "kuaishou-page",  "wechat-article",
    "knowledge-note", "bilibili-video", "kuaishou-video", "instagram-post", "instagram-page",
    "bilibili-search", "bilibili-profile"};

}  // namespace

std::string normalize_entry_kind(std::string_view kind) {
  const std::string_view trimmed = trim_text(kind);
  if (trimmed == "text") return "text-note";
  return std::string(trimmed);
}

Result<std::string> ensure_supported_space(const AppState& state, const std::optional<std::string>& space_id) {
  auto active = persistence::with_store(state, [](const store::AppStore& store) { return store.active_space_id; });
  if (!active) return fail(active.error());
  if (space_id) {
    const std::string_view requested = trim_text(*space_id);
    if (!requested.empty() && requested != *active) {
      return fail(fmt::format("当前仅支持写入活动空间；请求 spaceId={}，活动空间={}", requested, *active));
    }
  }
  return std::move(*active);
}

Result<Json> ingest_entry(const state::AppHandle* app, AppState& state, KnowledgeEntryIngestRequest request) {
  const std::string kind = normalize_entry_kind(request.kind);
  if (kind.empty()) return fail("knowledge entry kind 不能为空");
  if (kind == "youtube-video") return ingest_youtube_entry(app, state, std::move(request));
  if (std::ranges::find(kNoteKinds, kind) != kNoteKinds.end()) {
    return ingest_note_entry(app, state, std::move(request));
  }
  return fail(fmt::format("暂不支持的 knowledge entry kind: {}", kind));
}

}  // namespace vantor::knowledge
