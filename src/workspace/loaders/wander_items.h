#pragma once

// Wander material items: one JSON item per knowledge record (captured note, saved video,
// document source) with the reference to where its material lives in the workspace,
// and the plain-text rendering of chosen items for the brainstorm prompt. Nothing here
// fails or writes; the item builders run under the caller's store read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::workspace::loaders {

Json wander_item_from_note(const store::KnowledgeNoteRecord& note);
Json wander_item_from_youtube(const store::YoutubeVideoRecord& video);
Json wander_item_from_doc(const store::DocumentKnowledgeSourceRecord& source);

// The "materialRef" object of an item: kind, sourceType, storageRoot, folderPath,
// workspacePath, explorationHint, namingRules (trimmed, blank and repeated hints
// dropped), displayTitle, sourceUrl and whether the folder path exists.
Json build_wander_material_ref(std::string_view kind, std::string_view source_type,
                               std::string_view storage_root,
                               const std::optional<std::string>& folder_path, std::string_view id,
                               std::string_view exploration_hint, std::vector<std::string> naming_rules,
                               std::string_view display_title,
                               const std::optional<std::string>& source_url);

// "Item n:\nTitle: …\nType: …\nContent Summary: <first 500 characters>..." per item,
// joined by a blank line.
std::string build_wander_items_text(const std::vector<Json>& items);

}  // namespace vantor::workspace::loaders
