#pragma once

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace_loaders {

// One note per folder of "redbook", "zhihu" and "wechat" (in that order) with a
// readable "meta.json", read under camelCase or snake_case keys, the folder name
// standing in for a missing id and the folder path filled in; newest createdAt text
// first (stable). A folder whose metadata the record reader refuses is skipped.
// The fuller loader also files misplaced notes and derives the media, transcript,
// cover and tag fields from the note folder.
std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const std::filesystem::path& knowledge_folder);

}  // namespace vantor::workspace_loaders
