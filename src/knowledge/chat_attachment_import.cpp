#include "knowledge/chat_attachment_import.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/media_asset_import.h"
#include "migration/legacy_import.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

void remove_import_copy(const std::optional<fs::path>& copy) {
  if (!copy) return;
  std::error_code error;
  fs::remove(*copy, error);
}

}  // namespace

std::optional<std::string> relative_media_path_from_absolute(const fs::path& media_root, const fs::path& path) {
  auto root = media_root.begin();
  auto part = path.begin();
  for (; root != media_root.end(); ++root, ++part) {
    if (root->empty()) continue;
    if (part == path.end() || *part != *root) return std::nullopt;
  }
  fs::path rest;
  for (; part != path.end(); ++part) {
    if (!part->empty()) rest /= *part;
  }
  if (rest.empty()) return std::nullopt;
  std::string text = utf8_lossy(rest.lexically_normal().generic_string());
  if (text.starts_with("..")) return std::nullopt;
  return text;
}

std::optional<std::string> title_from_media_source(std::string_view source) {
  const std::string_view trimmed = trim_text(source);
  if (trimmed.empty() || trimmed.starts_with("data:")) return std::nullopt;
  std::string last;
  if (const auto scheme = trimmed.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = trimmed.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view segments = rest.substr(slash);
    while (!segments.empty() && segments.back() == '/') segments.remove_suffix(1);
    last = std::string(segments.substr(segments.rfind('/') + 1));
  } else {
    last = fs::path(std::string(trimmed)).filename().string();
  }
  const std::string stem(trim_text(fs::path(last).stem().string()));
  if (stem.empty()) return std::nullopt;
  return stem;
}

Result<store::MediaAssetRecord> import_chat_attachment_image(const state::AppHandle* app, AppState& state,
                                                      const fs::path& path) {
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  Result<MediaLibraryAccess> library = media_library_access();
  if (!library) return fail(library.error());

  const fs::path attachment = migration::normalize_legacy_workspace_path(path);
  fs::path stored = attachment;
  std::optional<fs::path> copy;
  if (!relative_media_path_from_absolute(*media, attachment)) {
    Result<workspace::CopiedFile> copied = workspace::copy_file_into_dir(attachment, *media / "imports" / "chat-attachments");
    if (!copied) return fail(copied.error());
    stored = copied->path;
    copy = stored;
  }
  Result<std::string> hash = workspace::file_content_hash(stored);
  if (!hash) {
    remove_import_copy(copy);
    return fail(hash.error());
  }
  auto existing = library->existing_media_asset_by_content_hash(state, *hash);
  if (!existing) {
    remove_import_copy(copy);
    return fail(existing.error());
  }
  if (*existing) {
    remove_import_copy(copy);
    return std::move(**existing);
  }

  KnowledgeMediaAssetItemInput item;
  item.source = utf8_lossy(attachment.string());
  item.title = title_from_media_source(item.source);
  KnowledgeSourceInput source;
  source.app_id = "chat";
  Result<store::MediaAssetRecord> record = create_media_asset_record(*media, stored, "chat-upload", source, item);
  if (!record) {
    // A copy that cannot become a record is not kept: nothing would ever list it.
    remove_import_copy(copy);
    return fail(record.error());
  }
  auto appended = persistence::with_store_mut(state, [&](store::AppStore& store) { store.media_assets.push_back(*record); });
  if (!appended) return fail(appended.error());
  if (auto written = library->persist_media_workspace_catalog(state); !written) return fail(written.error());
  emit_media_assets_changed(app, state);
  return std::move(*record);
}

}  // namespace vantor::knowledge
