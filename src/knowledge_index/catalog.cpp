#include "knowledge_index/catalog.h"

#include <nlohmann/json.hpp>

#include "knowledge_index/mod.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::knowledge_index::catalog {

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json KnowledgeCatalogSummary::to_json() const {
  return Json{{"itemId", item_id},
              {"kind", kind},
              {"noteType", optional_text(note_type)},
              {"captureKind", optional_text(capture_kind)},
              {"title", title},
              {"author", author},
              {"authorId", optional_text(author_id)},
              {"authorUrl", optional_text(author_url)},
              {"siteName", optional_text(site_name)},
              {"sourceUrl", optional_text(source_url)},
              {"folderPath", optional_text(folder_path)},
              {"rootPath", optional_text(root_path)},
              {"coverUrl", optional_text(cover_url)},
              {"thumbnailUrl", optional_text(thumbnail_url)},
              {"previewText", preview_text},
              {"createdAt", created_at},
              {"updatedAt", updated_at},
              {"hasVideo", has_video},
              {"hasTranscript", has_transcript},
              {"tags", tags},
              {"status", optional_text(status)},
              {"sampleFiles", sample_files},
              {"fileCount", file_count},
              {"readyForWander", ready_for_wander}};
}

Json KnowledgeCatalogPage::to_json() const {
  Json item_values = Json::array();
  for (const auto& item : items) item_values.push_back(item.to_json());
  Json counts = Json::object();
  for (const auto& [kind, count] : kind_counts) counts[kind] = count;
  return Json{{"items", std::move(item_values)},
              {"nextCursor", optional_text(next_cursor)},
              {"total", total},
              {"kindCounts", std::move(counts)}};
}

Result<KnowledgeCatalogPage> list_page(AppState& state, const std::optional<std::string>&,
                                       std::uint64_t, const std::optional<std::string>&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&, bool) {
  // The same preparatory steps as a catalog read: the catalog folder of the workspace and
  // the active space, whose failures are the caller's answer.
  if (auto root = catalog_root(state); !root) return fail(root.error());
  auto space = persistence::with_store(state, [](const AppStore& store) { return store.active_space_id; });
  if (!space) return fail(space.error());
  return KnowledgeCatalogPage{};
}

}  // namespace vantor::knowledge_index::catalog
