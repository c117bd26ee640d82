#pragma once

// Loaders of the knowledge folder's saved videos, document sources and author
// profiles (the captured notes have their own loader in workspace::loaders). Each reads
// camelCase or snake_case keys with the record's own reader, skips what it refuses and
// never fails. The fuller loaders also derive thumbnails, subtitle texts, file counts
// and linked notes from the folders.

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// One video per folder of "youtube" with a readable "meta.json", newest createdAt text
// first (stable).
std::vector<store::YoutubeVideoRecord> load_youtube_videos_from_fs(const std::filesystem::path& knowledge_folder);

// The entries of "docs/sources.json": the document itself when it is a list, else its
// "sources" list.
std::vector<store::DocumentKnowledgeSourceRecord> load_document_sources_from_fs(
    const std::filesystem::path& knowledge_folder);

// One author per folder of "authors" with a readable "meta.json".
std::vector<store::KnowledgeAuthorRecord> load_knowledge_authors_from_fs(const std::filesystem::path& knowledge_folder);

}  // namespace vantor::workspace::loaders
