#include "knowledge/chat_attachment_import.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge_index/jobs.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

// Rewrites "catalog.json" in the media folder from the store's media assets, so the
// catalogue matches the store.
Result<void> rewrite_media_catalog_from_store(AppState& state, const fs::path& media) {
  auto assets = persistence::with_store(state, [](const AppStore& store) {
    Json list = Json::array();
    for (const MediaAssetRecord& record : store.media_assets) list.push_back(write_record_value(record));
    return list;
  });
  if (!assets) return fail(assets.error());
  Json catalog = Json{{"assets", std::move(*assets)}, {"version", 1}};
  return persistence::replace_file_atomically(media / "catalog.json", dump_pretty(catalog));
}

std::optional<MediaAssetRecord> media_asset_with_hash(AppState& state, const std::string& hash) {
  auto found = persistence::with_store(state, [&](const AppStore& store) -> std::optional<MediaAssetRecord> {
    for (const MediaAssetRecord& record : store.media_assets) {
      if (record.content_hash == hash) return record;
    }
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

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

Result<MediaAssetRecord> import_chat_attachment_image(const shell::AppHandle* app, AppState& state,
                                                      const fs::path& path) {
  (void)persistence::ensure_store_hydrated_for_media(state);
  Result<fs::path> media = media_root(state);
  if (!media) return fail(media.error());

  fs::path stored = path;
  std::optional<fs::path> copy;
  if (!relative_media_path_from_absolute(*media, path)) {
    Result<CopiedFile> copied = copy_file_into_dir(path, *media / "imports" / "chat-attachments");
    if (!copied) return fail(copied.error());
    stored = copied->path;
    copy = stored;
  }
  Result<std::string> hash = file_content_hash(stored);
  if (!hash) {
    remove_import_copy(copy);
    return fail(hash.error());
  }
  if (std::optional<MediaAssetRecord> existing = media_asset_with_hash(state, *hash)) {
    remove_import_copy(copy);
    return *existing;
  }

  const std::optional<std::string> relative = relative_media_path_from_absolute(*media, stored);
  if (!relative) {
    remove_import_copy(copy);
    return fail("素材路径不在 workspace media 目录内");
  }
  const MimeGuess guess = guess_mime_and_kind(stored);
  if (guess.kind != "image") {
    remove_import_copy(copy);
    return fail("media-assets 仅支持图片导入，当前文件不是图片: " + utf8_lossy(stored.string()));
  }
  MediaAssetRecord record;
  const std::string timestamp = format_timestamp_rfc3339_from_ms(now_ms()).value_or(now_iso());
  record.id = make_id("media");
  record.source = "chat-upload";
  record.title = title_from_media_source(utf8_lossy(path.string()));
  record.mime_type = guess.mime_type;
  record.content_hash = *hash;
  record.relative_path = *relative;
  record.created_at = timestamp;
  record.updated_at = timestamp;
  record.absolute_path = utf8_lossy(stored.string());
  record.preview_url = helpers::file_url_for_path(stored);
  record.exists = true;

  auto appended = persistence::with_store_mut(state, [&](AppStore& store) { store.media_assets.push_back(record); });
  if (!appended) return fail(appended.error());
  if (auto written = rewrite_media_catalog_from_store(state, *media); !written) return fail(written.error());
  if (app != nullptr) {
    shell::emit_best_effort(*app, "knowledge:changed", Json{{"at", now_iso()}, {"kind", "media-assets"}});
    knowledge_index::jobs::schedule_rebuild(*app, state, "media-assets-changed");
  }
  return record;
}

}  // namespace vantor::knowledge
