#include "library/index_views.h"

#include <algorithm>
#include <array>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "knowledge_index/catalog.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "platform/opener.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/workspace.h"

namespace vantor::library {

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

// The blocks of a source that came from images or from the visual index model, by file,
// page and position; bounded so that a large scanned source stays a small answer.
constexpr const char* kVisualBlocksSql =
    "SELECT b.block_id, b.relative_path, b.absolute_path, b.page, b.block_type, b.text, b.visual_unit_id,"
    " b.evidence_refs_json, u.unit_kind, u.manifest_json"
    " FROM knowledge_document_blocks b"
    " LEFT JOIN knowledge_visual_units u ON u.unit_id = b.visual_unit_id"
    " WHERE b.source_id = ?1"
    " AND (b.content_origin = 'visual_llm' OR b.block_type LIKE 'image.%' OR b.visual_unit_id IS NOT NULL)"
    " ORDER BY b.relative_path ASC, b.page ASC, b.block_index ASC LIMIT 40";

Json text_or_null(const Json* value) { return value && value->is_string() ? *value : Json(nullptr); }

// The unit's short summary: "short" when the key is there (whatever it holds), else "title".
Json manifest_summary(const Json* manifest) {
  const Json* summary = json_member(manifest, "summary");
  if (!summary || !summary->is_object()) return nullptr;
  return text_or_null(summary->contains("short") ? json_member(summary, "short") : json_member(summary, "title"));
}

// The unit's facts that the block cites; all of them when it cites none.
Json manifest_evidence(const Json* manifest, const std::vector<std::string>& refs) {
  Json evidence = Json::array();
  const Json* facts = json_member(manifest, "factBlocks");
  if (!facts || !facts->is_array()) return evidence;
  for (const Json& fact : *facts) {
    const Json* id = json_member(&fact, "id");
    if (!refs.empty() && !(id && id->is_string() && std::find(refs.begin(), refs.end(), id->get<std::string>()) != refs.end())) {
      continue;
    }
    const Json* bbox = json_member(&fact, "bbox");
    evidence.push_back(Json{{"bbox", bbox ? *bbox : Json(nullptr)},
                            {"id", text_or_null(id)},
                            {"kind", text_or_null(json_member(&fact, "kind"))},
                            {"text", text_or_null(json_member(&fact, "text"))},
                            {"title", text_or_null(json_member(&fact, "title"))}});
  }
  return evidence;
}

Result<Json> visual_block_of_row(SQLite::Statement& row) {
  auto block_id = knowledge_index::column_text(row, 0);
  auto path = knowledge_index::column_text(row, 1);
  auto absolute_path = knowledge_index::column_text(row, 2);
  auto page = knowledge_index::column_optional_int(row, 3);
  auto block_type = knowledge_index::column_text(row, 4);
  auto text = knowledge_index::column_text(row, 5);
  auto unit_id = knowledge_index::column_optional_text(row, 6);
  auto refs_json = knowledge_index::column_text(row, 7);
  auto unit_kind = knowledge_index::column_optional_text(row, 8);
  auto manifest_json = knowledge_index::column_optional_text(row, 9);
  if (auto error = knowledge_index::first_error(block_id, path, absolute_path, page, block_type, text, unit_id,
                                                refs_json, unit_kind, manifest_json)) {
    return fail(std::move(*error));
  }
  std::optional<Json> manifest;
  if (*manifest_json) {
    if (auto parsed = parse_json(**manifest_json)) manifest = std::move(*parsed);
  }
  const Json* unit_manifest = manifest ? &*manifest : nullptr;
  // A block's evidence ids: a JSON array of texts, anything else none.
  const std::vector<std::string> refs = knowledge_index::catalog::decode_json_list(std::move(*refs_json));
  return Json{{"absolutePath", std::move(*absolute_path)},
              {"blockId", std::move(*block_id)},
              {"blockType", std::move(*block_type)},
              {"evidenceRefs", refs},
              {"page", *page ? Json(**page) : Json(nullptr)},
              {"path", std::move(*path)},
              {"summary", manifest_summary(unit_manifest)},
              {"text", std::move(*text)},
              {"unitKind", *unit_kind ? Json(**unit_kind) : Json(nullptr)},
              {"visualEvidence", manifest_evidence(unit_manifest, refs)},
              {"visualUnitId", *unit_id ? Json(**unit_id) : Json(nullptr)}};
}

// Up to 40 visual blocks of the source, read on a connection of this call alone; any
// database failure is the answer, never a part of the list.
Result<Json> visual_blocks_of_source(AppState& state, const std::string& source_id) {
  auto db = knowledge_index::ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement rows(**db, kVisualBlocksSql);
    rows.bind(1, source_id);
    Json blocks = Json::array();
    while (rows.executeStep()) {
      auto block = visual_block_of_row(rows);
      if (!block) return fail(block.error());
      blocks.push_back(std::move(*block));
    }
    return blocks;
  } catch (const std::exception& failure) {
    return fail(knowledge_index::database_error_text(failure));
  }
}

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
  auto folder = workspace::knowledge_root(state);
  if (!folder) return fail(folder.error());

  switch (family) {
    case Family::Note: {
      auto notes = workspace::loaders::load_knowledge_notes_from_fs(*folder);
      const auto* note = find_by_id(notes, request.item_id);
      if (!note) return fail("未找到知识笔记");
      return record_io::to_value(*note);
    }
    case Family::Video: {
      auto videos = workspace::loaders::load_youtube_videos_from_fs(*folder);
      const auto* video = find_by_id(videos, request.item_id);
      if (!video) return fail("未找到 YouTube 视频");
      return record_io::to_value(*video);
    }
    case Family::DocumentSource:
      break;
  }
  auto sources = workspace::loaders::load_document_sources_from_fs(*folder);
  const auto* source = find_by_id(sources, request.item_id);
  if (!source) return fail("未找到文档源");
  auto blocks = visual_blocks_of_source(state, request.item_id);
  if (!blocks) return fail(blocks.error());
  Json value = record_io::to_value(*source);
  value["visualBlocks"] = std::move(*blocks);
  return value;
}

Result<Json> knowledge_get_index_status_value(AppState& state) {
  auto status = knowledge_index::index_status(state);
  if (!status) return fail(status.error());
  return status->to_json();
}

Result<Json> knowledge_rebuild_catalog_value(const state::AppHandle& app, AppState& state,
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

}  // namespace vantor::library
