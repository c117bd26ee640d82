#include "workspace/loaders/knowledge_source_texts.h"

#include <initializer_list>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace vantor::workspace::loaders {

namespace {

template <class Texts>
std::string joined_lines(const Texts& texts) {
  return fmt::format("{}", fmt::join(texts, "\n"));
}

std::string joined_lines(std::initializer_list<std::string_view> texts) {
  return fmt::format("{}", fmt::join(texts, "\n"));
}

}  // namespace

std::vector<KnowledgeSourceText> knowledge_source_texts(const store::AppStore& store) {
  std::vector<KnowledgeSourceText> entries;
  entries.reserve(store.knowledge_notes.size() + store.youtube_videos.size() + store.document_sources.size());
  for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) {
    entries.push_back({note.id, joined_lines({note.title, note.content, note.transcript.value_or("")}),
                       Json{{"kind", note.capture_kind.value_or("note")}, {"title", note.title}}});
  }
  for (const store::YoutubeVideoRecord& video : store.youtube_videos) {
    entries.push_back({video.id,
                       joined_lines({video.title, video.description, video.summary.value_or(""),
                                     video.subtitle_content.value_or("")}),
                       Json{{"kind", "youtube"}, {"title", video.title}}});
  }
  for (const store::DocumentKnowledgeSourceRecord& source : store.document_sources) {
    entries.push_back({source.id, joined_lines({source.name, source.root_path, joined_lines(source.sample_files)}),
                       Json{{"kind", source.kind}, {"rootPath", source.root_path}, {"title", source.name}}});
  }
  return entries;
}

}  // namespace vantor::workspace::loaders
