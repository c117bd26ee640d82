#include "commands/library/index_views.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/mod.h"
#include "platform/opener.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/workspace.h"

namespace vantor::commands::library {

namespace {

constexpr std::array<std::string_view, 5> kNoteKinds = {
    "redbook-note", "link-article", "zhihu-answer", "zhihu-article", "wechat-article"};

template <class Record>
const Record* find_by_id(const std::vector<Record>& records, const std::string& id) {
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const Record& record) { return record.id == id; });
  return found == records.end() ? nullptr : &*found;
}

enum class Family { Note, Video, DocumentSource };

struct ModeRow {
  std::array<std::string_view, 4> accepted;
  std::string_view answer_mode;
  std::string_view refusal;  // empty: no confirmation needed
};

constexpr std::array<ModeRow, 4> kModes = {{
    {{"full", "catalog", "full_rebuild", ""},
     "full",
     "full rebuild may call the visual index model; pass includeVisualIndex=true after user "
     "confirmation"},
    {{"fts", "fulltext", "full_text", ""}, "fts", ""},
    {{"blocks", "canonicalblocks", "canonical_blocks", "block_anchor_rebuild"}, "canonicalBlocks", ""},
    {{"canonicalreparse", "canonical_reparse", "", ""},
     "canonicalReparse",
     "canonical reparse may call the visual index model; pass includeVisualIndex=true after user "
     "confirmation"},
}};

}  // namespace

Result<Json> knowledge_get_item_detail_value(AppState& state,
                                             const KnowledgeItemDetailRequest& request) {
  Family family;
  if (std::find(kNoteKinds.begin(), kNoteKinds.end(), request.kind) != kNoteKinds.end()) {
    family = Family::Note;
  } else if (request.kind == "youtube-video") {
    family = Family::Video;
  } else if (request.kind == "document-source") {
    family = Family::DocumentSource;
  } else {
    return fail("未知知识项类型: " + request.kind);
  }
  auto folder = knowledge_root(state);
  if (!folder) return fail(folder.error());

  switch (family) {
    case Family::Note: {
      auto notes = workspace_loaders::load_knowledge_notes_from_fs(*folder);
      const auto* note = find_by_id(notes, request.item_id);
      if (!note) return fail("未找到知识笔记");
      return record_io::to_value(*note);
    }
    case Family::Video: {
      auto videos = load_youtube_videos_from_fs(*folder);
      const auto* video = find_by_id(videos, request.item_id);
      if (!video) return fail("未找到 YouTube 视频");
      return record_io::to_value(*video);
    }
    case Family::DocumentSource:
      break;
  }
  auto sources = load_document_sources_from_fs(*folder);
  const auto* source = find_by_id(sources, request.item_id);
  if (!source) return fail("未找到文档源");
  auto root = knowledge_index::catalog_root(state);
  if (!root) return fail(root.error());
  Json value = record_io::to_value(*source);
  // The visual blocks come from the catalog's block table, which the index build fills;
  // until it is part of the program no source has any.
  value["visualBlocks"] = Json::array();
  return value;
}

Result<Json> knowledge_get_index_status_value(AppState& state) {
  auto status = knowledge_index::index_status(state);
  if (!status) return fail(status.error());
  return status->to_json();
}

Result<Json> knowledge_rebuild_catalog_value(const shell::AppHandle& app, AppState& state,
                                             const KnowledgeRebuildCatalogRequest& request) {
  // Runs for every request, also one refused below; its outcome does not matter here.
  (void)knowledge_index::jobs::ensure_catalog_ready_async(app, state);

  const std::string mode = ascii_lower(trim_text(request.mode.value_or("full")));
  std::optional<std::string> source_id;
  if (request.source_id && !is_blank(*request.source_id)) source_id = request.source_id;

  const ModeRow* row = nullptr;
  for (const ModeRow& candidate : kModes) {
    for (std::string_view accepted : candidate.accepted) {
      if (!accepted.empty() && accepted == mode) row = &candidate;
    }
  }
  if (!row) return fail("不支持的重建模式: " + mode + "，可用值: full / fts / canonicalBlocks");
  if (!row->refusal.empty() && request.include_visual_index != true) {
    return fail(std::string(row->refusal));
  }

  const bool visual = !row->refusal.empty();
  if (row->answer_mode == "full") {
    knowledge_index::jobs::schedule_rebuild(app, state, "manual-rebuild");
  } else if (row->answer_mode == "fts") {
    knowledge_index::jobs::schedule_fts_rebuild(app, state, source_id);
  } else if (row->answer_mode == "canonicalBlocks") {
    knowledge_index::jobs::schedule_block_anchor_rebuild(app, state, source_id);
  } else {
    knowledge_index::jobs::schedule_canonical_reparse(app, state);
  }
  Json answer{{"mode", row->answer_mode},
              {"sourceId", !visual && source_id ? Json(*source_id) : Json(nullptr)},
              {"success", true},
              {"visualIndexIncluded", visual}};
  if (visual) {
    answer["visualIndexPolicy"] =
        "uses the configured multimodal visual index model for images and scanned PDF pages";
  }
  return answer;
}

Result<Json> knowledge_open_index_root(AppState& state) {
  auto root = knowledge_index::catalog_root(state);
  if (!root) return fail(root.error());
  std::error_code error;
  std::filesystem::create_directories(*root, error);
  if (error) return fail(error.message());
  if (auto opened = platform::opener::open_with_default_application(root->string()); !opened) {
    return fail(opened.error());
  }
  return Json{{"success", true}, {"path", root->string()}};
}

}  // namespace vantor::commands::library
