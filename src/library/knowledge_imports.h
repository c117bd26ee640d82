#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge base's imports the user picks in the system's dialogs: documents and
// videos as files, folders kept in step with their source and Obsidian vaults.
namespace vantor::library {

// "knowledge:docs:add-files": asks for documents or videos in the open dialog and
// registers them (import_selected_knowledge_files) under "Imported Files · <space>".
// A dialog that cannot be shown fails with its text; refusal "未选择文件" for no file.
Result<Json> add_picked_knowledge_files(const state::AppHandle& app, AppState& state, bool include_visual_index);

// "knowledge:docs:add-folder" and "knowledge:docs:add-obsidian-vault": asks for a folder
// and tracks it as a document source (a vault locked to its files) named after the
// folder and the active space. A picked folder that has gone since is made again;
// refusal "未选择文件夹" for no folder.
Result<Json> add_picked_tracked_folder(const state::AppHandle& app, AppState& state, bool include_visual_index);
Result<Json> add_picked_obsidian_vault(const state::AppHandle& app, AppState& state, bool include_visual_index);


// What the file picker of "knowledge:docs:add-files" chose, registered: the documents
// (every path that is not a video) as one copied document source named `source_name`,
// then each video, in pick order, as a knowledge entry of its own. Answers
// {documents, importedVideos, kind: "mixed-file-import", success: true, videos}, or the
// first failure's text; what was stored before a failure stays. Pictures among the
// documents need `include_visual_index` (knowledge::require_visual_index_consent).
Result<Json> import_selected_knowledge_files(const state::AppHandle& app, AppState& state,
                                             const std::vector<std::filesystem::path>& paths,
                                             std::string_view source_name, bool include_visual_index = false);

}  // namespace vantor::library
