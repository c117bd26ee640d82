#include "knowledge/document_sources.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "knowledge/meta_file_lock.h"
#include "knowledge/projection.h"
#include "knowledge_index/index_config.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/visual_rules.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSampleLimit = 6;

Result<fs::path> created_folder(Result<fs::path> parent, std::string_view name) {
  if (!parent) return fail(parent.error());
  const fs::path folder = *parent / std::string(name);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  return folder;
}

Result<fs::path> registry_file(const AppState& state) {
  Result<fs::path> docs = knowledge_docs_root(state);
  if (!docs) return fail(docs.error());
  return *docs / "sources.json";
}

std::vector<Json> entries_of(const Json& document) {
  const Json* list = &document;
  if (!document.is_array()) {
    if (!document.is_object()) return {};
    auto sources = document.find("sources");
    if (sources == document.end() || !sources->is_array()) return {};
    list = &*sources;
  }
  return std::vector<Json>(list->begin(), list->end());
}

// The entry's root folder text: "rootPath", else "root_path".
std::optional<std::string> entry_root(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto root = entry.find("rootPath");
  if (root == entry.end()) root = entry.find("root_path");
  if (root == entry.end() || !root->is_string()) return std::nullopt;
  return root->get<std::string>();
}

// Up to six names from the root's own listing, folders marked with a trailing "/".
Result<std::vector<std::string>> sample_files(const fs::path& root) {
  std::vector<std::string> samples;
  std::error_code error;
  if (!fs::exists(root, error)) return samples;
  fs::directory_iterator items(root, error);
  if (error) return fail(error.message());
  for (const fs::directory_iterator end; items != end && samples.size() < kSampleLimit; items.increment(error)) {
    if (error) return fail(error.message());
    std::error_code kind_error;
    const fs::file_status status = items->status(kind_error);
    const std::string name = utf8_lossy(items->path().filename().string());
    if (kind_error) continue;
    if (fs::is_regular_file(status)) {
      samples.push_back(name);
    } else if (fs::is_directory(status)) {
      samples.push_back(name + "/");
    }
  }
  if (error) return fail(error.message());
  return samples;
}

Json source_id_payload(const Json& entry) {
  if (entry.is_object()) {
    auto id = entry.find("id");
    if (id != entry.end()) return Json{{"sourceId", *id}};
  }
  return Json{{"sourceId", nullptr}};
}

}  // namespace

Result<fs::path> knowledge_docs_root(const AppState& state) { return created_folder(workspace::knowledge_root(state), "docs"); }

Result<fs::path> imported_docs_root(const AppState& state) {
  return created_folder(knowledge_docs_root(state), "imported");
}

Result<std::vector<Json>> read_document_sources_index(const AppState& state) {
  Result<fs::path> file = registry_file(state);
  if (!file) return fail(file.error());
  return entries_of(helpers::read_json_value_or(*file, Json::array()));
}

Result<void> write_document_sources_index(const AppState& state, const std::vector<Json>& entries) {
  Result<fs::path> file = registry_file(state);
  if (!file) return fail(file.error());
  return write_json_file_atomically(*file, Json(entries));
}

Result<void> require_visual_index_consent(const AppState& state, const std::vector<fs::path>& paths,
                                          bool include_visual_index) {
  if (include_visual_index) return {};
  auto config = knowledge_index::document_blocks::resolve_visual_index_config(state);
  if (!config) return fail(config.error());
  // The model is called only with both an endpoint and a model (see analyze_visual_source).
  if (!config->enabled || is_blank(config->endpoint.value_or("")) || is_blank(config->model.value_or(""))) {
    return {};
  }
  for (const fs::path& path : paths) {
    bool has_picture = false;
    std::error_code error;
    if (fs::is_directory(path, error)) {
      fs::recursive_directory_iterator entries(path, fs::directory_options::skip_permission_denied, error);
      for (const fs::recursive_directory_iterator end; !error && entries != end; entries.increment(error)) {
        if (knowledge_index::indexer::is_visual_candidate_path(entries->path())) {
          has_picture = true;
          break;
        }
      }
    } else {
      has_picture = knowledge_index::indexer::is_visual_candidate_path(path);
    }
    if (has_picture) {
      return fail(fmt::format("adding {} may call the visual index model for its images and scanned PDF pages; "
                              "pass includeVisualIndex=true after user confirmation",
                              utf8_lossy(path.native())));
    }
  }
  return {};
}

Result<Json> add_document_source(const state::AppHandle& app, AppState& state, std::string_view kind,
                                 const fs::path& root, std::string_view name, bool locked,
                                 bool include_visual_index, std::string_view new_id) {
  if (auto consent = require_visual_index_consent(state, {root}, include_visual_index); !consent) {
    return fail(consent.error());
  }
  const std::string started = now_iso();
  Result<std::uint64_t> count = workspace::count_files_in_dir(root);
  if (!count) return fail(count.error());
  Result<std::vector<std::string>> samples = sample_files(root);
  if (!samples) return fail(samples.error());
  const std::string root_text = root.string();

  Result<fs::path> file = registry_file(state);
  if (!file) return fail(file.error());
  Json entry;
  {
    // Adds and deletes each read, change and rewrite the whole registry: one at a time.
    MetaFileLock lock(*file);
    Result<std::vector<Json>> entries = read_document_sources_index(state);
    if (!entries) return fail(entries.error());
    auto found = std::find_if(entries->begin(), entries->end(),
                              [&](const Json& candidate) { return entry_root(candidate) == root_text; });
    if (found != entries->end()) {
      if (found->is_object()) {
        (*found)["fileCount"] = *count;
        (*found)["sampleFiles"] = *samples;
        (*found)["updatedAt"] = started;
      }
      entry = *found;
    } else {
      entry = Json{{"createdAt", started},
                   {"fileCount", *count},
                   {"id", new_id.empty() ? make_id("doc-source") : std::string(new_id)},
                   {"indexError", nullptr},
                   {"indexing", true},
                   {"kind", std::string(kind)},
                   {"locked", locked},
                   {"name", std::string(name)},
                   {"rootPath", root_text},
                   {"sampleFiles", *samples}};
      entry["updatedAt"] = now_iso();
      entries->push_back(entry);
    }
    if (auto written = write_document_sources_index(state, *entries); !written) return fail(written.error());
  }
  if (auto refreshed = refresh_knowledge_projection_and_emit(
          &app, state, KnowledgeEvent{"knowledge:docs-updated", source_id_payload(entry)});
      !refreshed) {
    return fail(refreshed.error());
  }
  knowledge_index::jobs::schedule_rebuild(app, state, "document-source-mutation");
  return Json{{"source", std::move(entry)}, {"success", true}, {"visualIndexIncluded", include_visual_index}};
}

Result<Json> delete_document_source(const state::AppHandle& app, AppState& state, std::string_view source_id) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto record = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::DocumentKnowledgeSourceRecord> {
    for (const store::DocumentKnowledgeSourceRecord& source : store.document_sources) {
      if (source.id == source_id) return source;
    }
    return std::nullopt;
  });
  if (!record) return fail(record.error());

  Result<fs::path> file = registry_file(state);
  if (!file) return fail(file.error());
  {
    MetaFileLock lock(*file);
    Result<std::vector<Json>> entries = read_document_sources_index(state);
    if (!entries) return fail(entries.error());
    const std::size_t dropped = std::erase_if(*entries, [&](const Json& entry) {
      if (!entry.is_object()) return false;
      auto id = entry.find("id");
      return id != entry.end() && id->is_string() && id->get<std::string>() == source_id;
    });
    if (dropped == 0) return Json{{"error", "文档源不存在"}, {"success", false}};
    if (auto written = write_document_sources_index(state, *entries); !written) return fail(written.error());
  }

  if (*record) {
    // Only copies the application made are removed: a folder strictly below the
    // imported folder. A tracked folder, or a root that is the imported folder itself
    // (which holds every copied source), is never touched.
    Result<fs::path> imported = imported_docs_root(state);
    if (imported) {
      std::error_code error;
      const fs::path imported_real = fs::canonical(*imported, error);
      std::error_code root_error;
      const fs::path root_real = fs::canonical(fs::path((*record)->root_path), root_error);
      if (!error && !root_error && is_strictly_below(imported_real, root_real)) {
        if (auto removed = remove_dir_if_exists(fs::path((*record)->root_path)); !removed) {
          return fail(removed.error());
        }
      }
    }
  }
  if (auto cleared = knowledge_index::delete_source_artifacts_promptly(app, state, std::string(source_id), std::nullopt);
      !cleared) {
    return fail(cleared.error());
  }
  if (auto refreshed = refresh_knowledge_projection_and_emit(
          &app, state, KnowledgeEvent{"knowledge:docs-updated", Json{{"sourceId", std::string(source_id)}}});
      !refreshed) {
    return fail(refreshed.error());
  }
  knowledge_index::jobs::schedule_rebuild(app, state, "document-source-mutation");
  return Json{{"success", true}};
}

}  // namespace vantor::knowledge
