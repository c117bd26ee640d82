#include "library/list_views.h"

#include <nlohmann/json.hpp>

namespace vantor::library {

namespace {

using knowledge_index::catalog::KnowledgeCatalogSummary;

constexpr std::uint64_t kFixedListLimit = 200;
constexpr std::uint64_t kDefaultPageLimit = 60;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

template <class Convert>
Result<Json> fixed_list(AppState& state, const char* kind, Convert convert) {
  auto page = knowledge_index::catalog::list_page(state, std::nullopt, kFixedListLimit,
                                                  std::string(kind), std::nullopt, std::nullopt,
                                                  false);
  if (!page) return fail(page.error());
  Json records = Json::array();
  for (const auto& item : page->items) records.push_back(convert(item));
  return records;
}

}  // namespace

Result<Json> knowledge_list_value(AppState& state) {
  return fixed_list(state, "redbook-note", summary_to_legacy_note);
}

Result<Json> knowledge_list_youtube_value(AppState& state) {
  return fixed_list(state, "youtube-video", summary_to_legacy_video);
}

Result<Json> knowledge_docs_list_value(AppState& state) {
  return fixed_list(state, "document-source", summary_to_legacy_doc);
}

Result<Json> knowledge_list_page_value(AppState& state, const KnowledgeListPageRequest& request) {
  auto page = knowledge_index::catalog::list_page(
      state, request.cursor, request.limit ? request.limit->value : kDefaultPageLimit, request.kind,
      request.query, request.sort, request.ready_for_wander_only.value_or(false));
  if (!page) return fail(page.error());
  return page->to_json();
}

Json summary_to_legacy_note(const KnowledgeCatalogSummary& s) {
  Json video = s.has_video && s.cover_url ? Json(*s.cover_url) : Json(nullptr);
  return Json{{"id", s.item_id},
              {"type", optional_text(s.note_type)},
              {"sourceUrl", optional_text(s.source_url)},
              {"title", s.title},
              {"author", s.author},
              {"authorId", optional_text(s.author_id)},
              {"authorUrl", optional_text(s.author_url)},
              {"content", ""},
              {"excerpt", s.preview_text},
              {"siteName", optional_text(s.site_name)},
              {"captureKind", optional_text(s.capture_kind)},
              {"htmlFile", nullptr},
              {"htmlFileUrl", nullptr},
              {"images", Json::array()},
              {"tags", s.tags},
              {"cover", optional_text(s.cover_url)},
              {"video", std::move(video)},
              {"videoUrl", nullptr},
              {"transcript", nullptr},
              {"transcriptionStatus", optional_text(s.status)},
              {"stats", {{"likes", 0}, {"collects", nullptr}}},
              {"createdAt", s.created_at},
              {"folderPath", optional_text(s.folder_path)}};
}

Json summary_to_legacy_video(const KnowledgeCatalogSummary& s) {
  return Json{{"id", s.item_id},
              {"videoId", s.item_id},
              {"videoUrl", optional_text(s.source_url)},
              {"title", s.title},
              {"originalTitle", nullptr},
              {"description", s.preview_text},
              {"summary", s.preview_text},
              {"thumbnailUrl", optional_text(s.thumbnail_url)},
              {"hasSubtitle", s.has_transcript},
              {"subtitleContent", nullptr},
              {"status", optional_text(s.status)},
              {"createdAt", s.created_at},
              {"folderPath", optional_text(s.folder_path)}};
}

Json summary_to_legacy_doc(const KnowledgeCatalogSummary& s) {
  return Json{{"id", s.item_id},
              {"kind", "tracked-folder"},
              {"name", s.title},
              {"rootPath", optional_text(s.root_path)},
              {"locked", false},
              {"indexing", s.status == std::optional<std::string>("indexing")},
              {"indexError", nullptr},
              {"fileCount", s.file_count},
              {"sampleFiles", s.sample_files},
              {"createdAt", s.created_at},
              {"updatedAt", s.updated_at}};
}

}  // namespace vantor::library
