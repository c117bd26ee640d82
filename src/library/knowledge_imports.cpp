#include "library/knowledge_imports.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "helpers/desktop_io.h"
#include "knowledge/document_sources.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/ingest_requests.h"
#include "library/refusal.h"
#include "migration/legacy_import.h"
#include "persistence/store_reads.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportedFilesLabel = "Imported Files";

// The name a picked collection is registered under: its label, a middle dot and the
// active space, so that imports of different spaces stay apart.
Result<std::string> source_name_in_active_space(const AppState& state, std::string_view label) {
  auto space = persistence::read_active_space_id(state);
  if (!space) return fail(std::move(space.error()));
  return fmt::format("{} \u00b7 {}", label, *space);
}

// The folder's own name, as the last component of its path names it ("a/b/" and "a/b/."
// both name "b"); none for a root, a path ending in "..", or a name that is not UTF-8
// or blank.
std::optional<std::string> folder_own_name(const fs::path& folder) {
  std::string last;
  for (const fs::path& part : folder.relative_path()) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = std::move(text);
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last) || is_blank(last)) return std::nullopt;
  return last;
}

struct FolderImport {
  std::string_view prompt;
  std::string_view kind;
  std::string_view fallback_label;
  bool locked;
};

// A picked local video as a knowledge entry of its own, de-duplicated by its content.
knowledge::KnowledgeEntryIngestRequest local_video_entry(const std::string& path_text, const std::string& content_hash,
                                                         const fs::path& file) {
  knowledge::KnowledgeEntryIngestRequest entry;
  entry.kind = "xhs-video";
  entry.source.app_id = "manual-import";
  entry.source.source_link = path_text;
  entry.source.source_url = path_text;
  entry.source.captured_at = now_iso();
  const std::string stem = file.stem().string();
  const std::string_view title = is_valid_utf8(stem) ? trim_text(stem) : std::string_view();
  entry.content.title = title.empty() ? std::string("本地视频") : std::string(title);
  entry.content.author = "手动导入";
  entry.assets.video_url = path_text;
  entry.options.dedupe_key = "manual-video:" + content_hash;
  entry.options.allow_update = true;
  entry.options.summarize = false;
  entry.options.transcribe = true;
  return entry;
}

Result<Json> add_picked_folder(const state::AppHandle& app, AppState& state, const FolderImport& import,
                               bool include_visual_index) {
  auto picked = pick_files_native(import.prompt, true, false);
  if (!picked) return fail(std::move(picked.error()));
  if (picked->empty()) return refusal("未选择文件夹");
  const fs::path folder(picked->front());
  // A folder that went away after it was picked is made again, so that it can be tracked.
  std::error_code error;
  (void)fs::status(folder, error);
  if (error) {
    error.clear();
    fs::create_directories(folder, error);
    if (error) return fail(os_error(error));
  }
  const std::string label = folder_own_name(folder).value_or(std::string(import.fallback_label));
  auto name = source_name_in_active_space(state, label);
  if (!name) return fail(std::move(name.error()));
  return knowledge::add_document_source(app, state, import.kind, folder, *name, import.locked, include_visual_index);
}

}  // namespace

Result<Json> import_selected_knowledge_files(const state::AppHandle& app, AppState& state,
                                             const std::vector<fs::path>& paths, std::string_view source_name,
                                             bool include_visual_index) {
  std::vector<fs::path> videos;
  std::vector<fs::path> documents;
  for (const fs::path& path : paths) {
    (workspace::guess_mime_and_kind(path).kind == "video" ? videos : documents).push_back(path);
  }

  Json documents_result = nullptr;
  if (!documents.empty()) {
    auto imported =
        document_ingest::registry::import_document_files(&app, state, documents, source_name, include_visual_index);
    if (!imported) return fail(std::move(imported.error()));
    documents_result = std::move(*imported);
  }

  Json video_results = Json::array();
  for (const fs::path& picked : videos) {
    const fs::path file = migration::normalize_legacy_workspace_path(picked);
    auto hash = workspace::file_content_hash(file);
    if (!hash) return fail(std::move(hash.error()));
    auto ingested = knowledge::ingest_entry(&app, state, local_video_entry(file.string(), *hash, file));
    if (!ingested) return fail(std::move(ingested.error()));
    video_results.push_back(std::move(*ingested));
  }

  const std::size_t imported_videos = video_results.size();
  return Json{{"documents", std::move(documents_result)},
              {"importedVideos", imported_videos},
              {"kind", "mixed-file-import"},
              {"success", true},
              {"videos", std::move(video_results)}};
}

Result<Json> add_picked_knowledge_files(const state::AppHandle& app, AppState& state, bool include_visual_index) {
  auto picked = pick_files_native("选择要导入的文档或视频文件", false, true);
  if (!picked) return fail(std::move(picked.error()));
  if (picked->empty()) return refusal("未选择文件");
  auto name = source_name_in_active_space(state, kImportedFilesLabel);
  if (!name) return fail(std::move(name.error()));
  const std::vector<fs::path> paths(picked->begin(), picked->end());
  return import_selected_knowledge_files(app, state, paths, *name, include_visual_index);
}

Result<Json> add_picked_tracked_folder(const state::AppHandle& app, AppState& state, bool include_visual_index) {
  return add_picked_folder(app, state, {"选择要追踪的文件夹", "tracked-folder", "Tracked Folder", false},
                           include_visual_index);
}

Result<Json> add_picked_obsidian_vault(const state::AppHandle& app, AppState& state, bool include_visual_index) {
  return add_picked_folder(app, state, {"选择 Obsidian Vault 文件夹", "obsidian-vault", "Obsidian Vault", true},
                           include_visual_index);
}

}  // namespace vantor::library
