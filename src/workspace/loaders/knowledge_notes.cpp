#include "workspace/loaders/knowledge_notes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "workspace/loaders/folder_records.h"

namespace vantor::workspace_loaders {

std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const std::filesystem::path& knowledge_folder) {
  std::vector<KnowledgeNoteRecord> notes;
  for (const char* platform : {"redbook", "zhihu", "wechat"}) {
    auto found = records_from_folders<KnowledgeNoteRecord>(knowledge_folder / platform);
    notes.insert(notes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return notes;
}

}  // namespace vantor::workspace_loaders
