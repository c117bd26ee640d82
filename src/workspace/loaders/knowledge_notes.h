#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// The folders of the knowledge folder that hold one note per folder, in reading order.
inline constexpr std::array<std::string_view, 3> kKnowledgeNoteRoots{"redbook", "zhihu", "wechat"};
// The folder a note of `kind` belongs in when it was saved under "redbook" (an article of
// another platform), where the reading of the notes moves it; none for a note that stays.
std::optional<std::string_view> platform_folder_of_redbook_kind(std::string_view kind);

// One note per folder of "redbook", "zhihu" and "wechat" (in that order) with a
// readable "meta.json" object; newest createdAt text first (stable). Keys are read in
// their camelCase form, else their snake_case form or the other names older writers
// used; the body comes from "content", else content.md, the transcript from
// "transcript", else the file named by "transcriptFile"; without a named video a
// "video.<ext>" file of the folder is taken, without a cover images/cover.jpg. A stored
// video is given as its path in the folder. The folder name stands in for a missing id.
std::vector<store::KnowledgeNoteRecord> load_knowledge_notes_from_fs(const std::filesystem::path& knowledge_folder);

// One note folder read by those rules; none when it holds no readable meta.json object.
std::optional<store::KnowledgeNoteRecord> load_knowledge_note_folder(const std::filesystem::path& folder);

}  // namespace vantor::workspace::loaders
