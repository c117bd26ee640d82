#pragma once

#include "base/json.h"
#include "base/result.h"
#include "library/requests.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// One knowledge item in full, the index status and the manual catalog rebuild.
namespace vantor::library {

// The item's record, found by id among the workspace's records of the kind's family:
// the five note kinds share the notes, "youtube-video" the saved videos and
// "document-source" the document sources, which also carry "visualBlocks". Fails with
// "未知知识项类型: <kind>", "未找到知识笔记", "未找到 YouTube 视频" or "未找到文档源".
Result<Json> knowledge_get_item_detail_value(AppState& state,
                                             const KnowledgeItemDetailRequest& request);

// The index status as JSON.
Result<Json> knowledge_get_index_status_value(AppState& state);

// Schedules the index job of the requested mode (absent: "full"): "full" and
// "canonicalReparse" need `includeVisualIndex` true because they may send images to the
// visual index model; "fts" and "canonicalBlocks" take the source id.
Result<Json> knowledge_rebuild_catalog_value(const state::AppHandle& app, AppState& state,
                                             const KnowledgeRebuildCatalogRequest& request);

// Creates the catalog folder when missing, opens it with the desktop's default handler
// and answers {"success": true, "path": folder}; a failure to find, create or open the
// folder answers its own text (a folder created before opening failed stays).
Result<Json> knowledge_open_index_root(AppState& state);

}  // namespace vantor::library
