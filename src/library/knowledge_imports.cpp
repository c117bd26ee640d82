#include "commands/library/knowledge_ingest_channels.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "commands/library/channel_support.h"
#include "document_ingest/batch_ingest.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "helpers/desktop_io.h"
#include "knowledge/document_sources.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/zhihu_conversion.h"
#include "knowledge/zhihu_requests.h"
#include "migration/legacy_import.h"
#include "persistence/store_reads.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"

namespace vantor::commands::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportedFilesLabel = "Imported Files";

// A request channel: the payload read as the channel's request type, then handed to the
// ingestion, whose value or error text is the answer.
template <class Request, class Ingest>
ChannelOutcome ingest_request(std::string_view label, const Json& payload, Ingest&& ingest) {
  auto request = read_request<Request>(label, payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(ingest(std::move(*request)));
}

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

// The user's confirmation that pictures may go to the visual index model, as the
// payload carries it.
bool visual_index_confirmed(const Json& payload) {
  if (!payload.is_object()) return false;
  auto flag = payload.find("includeVisualIndex");
  return flag != payload.end() && flag->is_boolean() && flag->get<bool>();
}

ChannelOutcome add_picked_folder(const shell::AppHandle& app, AppState& state, const FolderImport& import,
                                 bool include_visual_index) {
  auto picked = pick_files_native(import.prompt, true, false);
  if (!picked) return ChannelOutcome::error(std::move(picked.error()));
  if (picked->empty()) return refuse("未选择文件夹");
  const fs::path folder(picked->front());
  // A folder that went away after it was picked is made again, so that it can be tracked.
  std::error_code error;
  (void)fs::status(folder, error);
  if (error) {
    error.clear();
    fs::create_directories(folder, error);
    if (error) return ChannelOutcome::error(io_error_text(error));
  }
  const std::string label = folder_own_name(folder).value_or(std::string(import.fallback_label));
  auto name = source_name_in_active_space(state, label);
  if (!name) return ChannelOutcome::error(std::move(name.error()));
  return ChannelOutcome::from(
      knowledge::add_document_source(app, state, import.kind, folder, *name, import.locked, include_visual_index));
}

ChannelOutcome add_picked_files(const shell::AppHandle& app, AppState& state, bool include_visual_index) {
  auto picked = pick_files_native("选择要导入的文档或视频文件", false, true);
  if (!picked) return ChannelOutcome::error(std::move(picked.error()));
  if (picked->empty()) return refuse("未选择文件");
  auto name = source_name_in_active_space(state, kImportedFilesLabel);
  if (!name) return ChannelOutcome::error(std::move(name.error()));
  const std::vector<fs::path> paths(picked->begin(), picked->end());
  return ChannelOutcome::from(import_selected_knowledge_files(app, state, paths, *name, include_visual_index));
}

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

}  // namespace

Result<Json> import_selected_knowledge_files(const shell::AppHandle& app, AppState& state,
                                             const std::vector<fs::path>& paths, std::string_view source_name,
                                             bool include_visual_index) {
  std::vector<fs::path> videos;
  std::vector<fs::path> documents;
  for (const fs::path& path : paths) {
    (guess_mime_and_kind(path).kind == "video" ? videos : documents).push_back(path);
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
    const fs::path file = legacy_import::normalize_legacy_workspace_path(picked);
    auto hash = file_content_hash(file);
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

ChannelOutcome handle_knowledge_ingest_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                              const Json& payload) {
  if (channel == "knowledge:ingest-entry") {
    return ingest_request<knowledge::KnowledgeEntryIngestRequest>(
        "knowledge ingest entry", payload,
        [&](auto request) { return knowledge::ingest_entry(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:batch-ingest") {
    return ingest_request<knowledge::KnowledgeBatchIngestRequest>(
        "knowledge batch ingest", payload,
        [&](auto request) { return knowledge::batch_ingest(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:ingest-zhihu-answer") {
    return ingest_request<knowledge::ZhihuAnswerIngestRequest>(
        "zhihu answer", payload, [&](auto request) { return knowledge::ingest_zhihu_answer(&app, state, request); });
  }
  if (channel == "knowledge:ingest-zhihu-article") {
    // The article is converted into an entry (zhihu_article_to_entry_request), which is
    // then ingested; either step's error text is the answer.
    return ingest_request<knowledge::ZhihuArticleIngestRequest>(
        "zhihu article", payload, [&](auto request) { return knowledge::ingest_zhihu_article(&app, state, request); });
  }
  if (channel == "knowledge:ingest-media-assets") {
    return ingest_request<knowledge::KnowledgeMediaAssetIngestRequest>(
        "knowledge ingest media assets", payload,
        [&](auto request) { return knowledge::ingest_media_assets(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:ingest-document-source") {
    return ingest_request<document_ingest::registry::KnowledgeDocumentSourceIngestRequest>(
        "knowledge ingest document source", payload, [&](auto request) {
          return document_ingest::registry::ingest_document_source(&app, state, std::move(request));
        });
  }
  if (channel == "knowledge:docs:add-files") return add_picked_files(app, state, visual_index_confirmed(payload));
  if (channel == "knowledge:docs:add-folder") {
    return add_picked_folder(app, state, {"选择要追踪的文件夹", "tracked-folder", "Tracked Folder", false},
                             visual_index_confirmed(payload));
  }
  if (channel == "knowledge:docs:add-obsidian-vault") {
    return add_picked_folder(app, state, {"选择 Obsidian Vault 文件夹", "obsidian-vault", "Obsidian Vault", true},
                             visual_index_confirmed(payload));
  }
  if (channel == "knowledge:docs:delete-source") {
    return ChannelOutcome::from(knowledge::delete_document_source(app, state, bare_id(payload)));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
