#include "workspace/loaders/knowledge_loaders.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "workspace/loaders/folder_records.h"

namespace vantor {

namespace fs = std::filesystem;
using workspace_loaders::records_from_folders;

std::vector<YoutubeVideoRecord> load_youtube_videos_from_fs(const fs::path& knowledge_folder) {
  auto videos = records_from_folders<YoutubeVideoRecord>(knowledge_folder / "youtube");
  std::stable_sort(videos.begin(), videos.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return videos;
}

std::vector<DocumentKnowledgeSourceRecord> load_document_sources_from_fs(const fs::path& knowledge_folder) {
  std::vector<DocumentKnowledgeSourceRecord> sources;
  auto document = workspace_loaders::read_json_file(knowledge_folder / "docs" / "sources.json");
  if (!document) return sources;
  Json entries = Json::array();
  if (document->is_array()) {
    entries = std::move(*document);
  } else if (document->is_object() && document->contains("sources") && (*document)["sources"].is_array()) {
    entries = std::move((*document)["sources"]);
  }
  for (Json& entry : entries) {
    auto source = record_io::from_value<DocumentKnowledgeSourceRecord>(
        workspace_loaders::with_camel_case_keys(std::move(entry)));
    if (source) sources.push_back(std::move(*source));
  }
  return sources;
}

std::vector<KnowledgeAuthorRecord> load_knowledge_authors_from_fs(const fs::path& knowledge_folder) {
  return records_from_folders<KnowledgeAuthorRecord>(knowledge_folder / "authors");
}

}  // namespace vantor
