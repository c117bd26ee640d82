#include "knowledge/media_asset_import.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "http_utils/image_sources.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/chat_attachment_import.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/entry_identity.h"
#include "knowledge_index/jobs.h"
#include "migration/legacy_import.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeMediaAssetItemInput, "KnowledgeMediaAssetItemInput",
    record_io::optional("title", &R::title), record_io::defaulted("source", &R::source),
    record_io::optional("mimeType", &R::mime_type));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeMediaAssetIngestRequest, "KnowledgeMediaAssetIngestRequest",
    record_io::optional("spaceId", &R::space_id), record_io::defaulted("source", &R::source),
    record_io::defaulted("items", &R::items));

namespace knowledge {

VANTOR_DEFINE_RECORD_IO(KnowledgeMediaAssetItemInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeMediaAssetIngestRequest)

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMediaItems = 64;
constexpr std::string_view kImportSourceName = "knowledge-api";

struct AccessSlot {
  std::mutex guard;
  std::shared_ptr<const MediaLibraryAccess> access;
};

AccessSlot& access_slot() {
  static AccessSlot slot;
  return slot;
}

// The first bytes of the file; empty when it cannot be read.
std::string file_head(const fs::path& file, std::size_t length) {
  std::ifstream in(file, std::ios::binary);
  std::string head(length, '\0');
  in.read(head.data(), static_cast<std::streamsize>(length));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return head;
}

bool is_regular_readable(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status);
}

void remove_if_inside(const fs::path& file, const fs::path& folder) {
  if (!relative_media_path_from_absolute(folder, file)) return;
  std::error_code error;
  fs::remove(file, error);
}

// Brings the item's picture into the import folder: a local file is copied, anything
// else goes through the image materialiser. A local file whose bytes are not a picture
// is refused before any copy, whatever type the caller claims: the path comes from
// outside and could name any file of the user's.
Result<fs::path> bring_into_import_folder(std::string_view source, const fs::path& import_folder,
                                          const fs::path& workspace) {
  if (std::optional<std::string> local = workspace::resolve_local_path(source)) {
    const fs::path path(*local);
    if (is_regular_readable(path)) {
      if (!has_image_signature(file_head(path, 512))) {
        return fail("未找到可用的图片源: " + std::string(source));
      }
      Result<workspace::CopiedFile> copied = workspace::copy_file_into_dir(path, import_folder);
      if (!copied) return fail(copied.error());
      return copied->path;
    }
  }
  http_utils::ImageSourceLimits limits;
  limits.workspace_root = workspace;
  Result<std::string> materialized = http_utils::materialize_image_source(source, import_folder, limits);
  if (!materialized) return fail(materialized.error());
  return fs::path(*materialized);
}

}  // namespace

Result<KnowledgeMediaAssetIngestRequest> media_asset_ingest_request_from_text(std::string_view text) {
  return record_io::from_text<KnowledgeMediaAssetIngestRequest>(text);
}

Result<KnowledgeMediaAssetIngestRequest> media_asset_ingest_request_from_value(Json payload) {
  return record_io::from_value<KnowledgeMediaAssetIngestRequest>(std::move(payload));
}

void set_media_library_access(MediaLibraryAccess access) {
  AccessSlot& slot = access_slot();
  std::lock_guard hold(slot.guard);
  slot.access = std::make_shared<const MediaLibraryAccess>(std::move(access));
}

Result<MediaLibraryAccess> media_library_access() {
  AccessSlot& slot = access_slot();
  std::lock_guard hold(slot.guard);
  if (!slot.access || !slot.access->existing_media_asset_by_content_hash || !slot.access->persist_media_workspace_catalog) {
    return fail("media library is not available");
  }
  return *slot.access;
}

bool has_image_signature(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return true;
  if (head.starts_with("\xFF\xD8\xFF")) return true;
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return true;
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return true;
  if (head.size() >= 14 && head.starts_with("BM")) return true;
  // An SVG is text: an XML declaration, comments or white space may come first.
  std::string_view text = trim_text(head);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return (text.starts_with("<?xml") || text.starts_with("<svg") || text.starts_with("<!--") ||
          text.starts_with("<!DOCTYPE svg")) &&
         text.find("<svg") != std::string_view::npos;
}

Result<store::MediaAssetRecord> create_media_asset_record(const fs::path& media_root, const fs::path& stored_file,
                                                   std::string_view source_name,
                                                   const KnowledgeSourceInput& source_input,
                                                   const KnowledgeMediaAssetItemInput& item) {
  const fs::path file = migration::normalize_legacy_workspace_path(stored_file);
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(file);
  std::string mime_type = guess.mime_type;
  if (item.mime_type) {
    const std::string_view claimed = trim_text(*item.mime_type);
    if (claimed.starts_with("image/")) mime_type = std::string(claimed);
  }
  if (guess.kind != "image" && !mime_type.starts_with("image/")) {
    return fail("media-assets 仅支持图片导入，当前文件不是图片: " + utf8_lossy(file.string()));
  }
  std::optional<std::string> relative = relative_media_path_from_absolute(media_root, file);
  if (!relative) return fail("素材路径不在 workspace media 目录内");

  store::MediaAssetRecord record;
  record.title = normalize_optional_string(item.title);
  if (!record.title) record.title = title_from_media_source(item.source);
  const std::string timestamp = format_timestamp_rfc3339_from_ms(now_ms()).value_or(now_iso());
  // Ids keep the "media-<ms>" form; make_id never hands out one millisecond twice, so
  // pictures of one request get ids of their own.
  record.id = make_id("media");
  Result<std::string> hash = workspace::file_content_hash(file);
  if (!hash) return fail(hash.error());
  record.source = std::string(source_name);
  record.source_domain = source_domain_from_input(source_input);
  record.source_link = source_link_of(source_input);
  record.mime_type = std::move(mime_type);
  record.content_hash = std::move(*hash);
  record.relative_path = std::move(*relative);
  record.created_at = timestamp;
  record.updated_at = timestamp;
  record.absolute_path = utf8_lossy(file.string());
  record.preview_url = helpers::file_url_for_path(file);
  record.exists = true;
  return record;
}

void emit_media_assets_changed(const state::AppHandle* app, AppState& state) {
  if (app == nullptr) return;
  state::emit_best_effort(*app, "knowledge:changed", Json{{"at", now_iso()}, {"kind", "media-assets"}});
  knowledge_index::jobs::schedule_rebuild(*app, state, "media-assets-changed");
}

Result<Json> ingest_media_assets(const state::AppHandle* app, AppState& state,
                                 KnowledgeMediaAssetIngestRequest request) {
  if (auto space = ensure_supported_space(state, request.space_id); !space) return fail(space.error());
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  if (request.items.empty()) return fail("media-assets 至少需要一个 item");
  if (request.items.size() > kMaxMediaItems) return fail("单次 media-assets 最多支持 64 项");
  Result<MediaLibraryAccess> library = media_library_access();
  if (!library) return fail(library.error());
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  Result<fs::path> workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const fs::path import_folder = *media / "imports" / std::string(kImportSourceName);
  std::error_code error;
  fs::create_directories(import_folder, error);
  if (error) return fail(error.message());

  Json assets = Json::array();
  std::vector<store::MediaAssetRecord> created;
  for (const KnowledgeMediaAssetItemInput& item : request.items) {
    const std::string source(trim_text(item.source));
    if (source.empty()) return fail("media-assets item 缺少 source");
    Result<fs::path> stored = bring_into_import_folder(source, import_folder, *workspace);
    if (!stored) return fail(stored.error());
    Result<std::string> hash = workspace::file_content_hash(*stored);
    if (!hash) return fail(hash.error());
    auto existing = library->existing_media_asset_by_content_hash(state, *hash);
    if (!existing) return fail(existing.error());
    if (*existing) {
      remove_if_inside(*stored, import_folder);
      assets.push_back(write_record_value(**existing));
      continue;
    }
    Result<store::MediaAssetRecord> record =
        create_media_asset_record(*media, *stored, kImportSourceName, request.source, item);
    if (!record) {
      remove_if_inside(*stored, import_folder);
      return fail(record.error());
    }
    assets.push_back(write_record_value(*record));
    created.push_back(std::move(*record));
  }

  const std::size_t imported = created.size();
  if (!created.empty()) {
    auto appended = persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (store::MediaAssetRecord& record : created) store.media_assets.push_back(std::move(record));
    });
    if (!appended) return fail(appended.error());
    if (auto written = library->persist_media_workspace_catalog(state); !written) return fail(written.error());
    emit_media_assets_changed(app, state);
  }
  return Json{{"assets", std::move(assets)},
              {"imported", imported},
              {"kind", "media-assets"},
              {"reused", request.items.size() - imported},
              {"success", true}};
}

}  // namespace knowledge
}  // namespace vantor
