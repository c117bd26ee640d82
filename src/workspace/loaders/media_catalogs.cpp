#include "workspace/loaders/media_catalogs.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "migration/legacy_import.h"
#include "workspace/loaders/readers.h"
#include "workspace/local_files.h"

namespace vantor {

namespace fs = std::filesystem;
using workspace_loaders::first_present;
using workspace_loaders::first_present_text;
using workspace_loaders::plain_text;

namespace {

std::vector<Json> catalog_entries(const fs::path& folder) {
  return workspace_loaders::list_in_file(folder / "catalog.json", "assets");
}

bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The library folder joined with a stored relative path (an absolute one stands for
// itself), repaired for the previous workspace folder.
fs::path catalog_file_path(const fs::path& folder, const std::string& relative) {
  return legacy_import::normalize_legacy_workspace_path(folder / relative);
}

std::optional<std::string> media_absolute_path(const fs::path& folder, const Json& entry,
                                               const std::optional<std::string>& relative) {
  if (auto stored = first_present_text(entry, {"absolutePath", "absolute_path"})) {
    const std::string_view trimmed = trim_text(*stored);
    if (!trimmed.empty()) {
      const fs::path repaired = legacy_import::normalize_legacy_workspace_path(fs::path(std::string(trimmed)));
      std::error_code error;
      if (fs::is_regular_file(repaired, error)) return utf8_lossy(repaired.string());
    }
  }
  if (relative) return utf8_lossy(catalog_file_path(folder, *relative).string());
  return std::nullopt;
}

// What both catalogues record of how an asset was generated.
template <class Asset>
void read_generation_fields(Asset& asset, const Json& entry) {
  asset.title = plain_text(entry, "title");
  asset.prompt = plain_text(entry, "prompt");
  asset.provider = plain_text(entry, "provider");
  asset.provider_template = first_present_text(entry, {"providerTemplate", "provider_template"});
  asset.model = plain_text(entry, "model");
  asset.aspect_ratio = first_present_text(entry, {"aspectRatio", "aspect_ratio"});
  asset.size = plain_text(entry, "size");
  asset.quality = plain_text(entry, "quality");
}

MediaAssetRecord media_asset_from_entry(const fs::path& folder, const Json& entry, std::string id) {
  MediaAssetRecord asset;
  asset.id = std::move(id);
  asset.source = plain_text(entry, "source").value_or("imported");
  asset.source_link = first_present_text(entry, {"sourceLink", "source_link", "sourceUrl", "source_url"});
  asset.source_domain = first_present_text(entry, {"sourceDomain", "source_domain"});
  if (!asset.source_domain) {
    if (auto link = first_present_text(entry, {"sourceLink", "source_link"})) {
      asset.source_domain = workspace_loaders::source_domain_from_link(*link);
    }
  }
  asset.project_id = first_present_text(entry, {"projectId", "project_id"});
  read_generation_fields(asset, entry);
  asset.mime_type = first_present_text(entry, {"mimeType", "mime_type"});
  asset.relative_path = first_present_text(entry, {"relativePath", "relative_path"});
  asset.bound_manuscript_path = first_present_text(entry, {"boundManuscriptPath", "bound_manuscript_path"});
  asset.created_at = workspace_loaders::normalized_timestamp_value(&first_present(entry, {"createdAt", "created_at"}));
  asset.updated_at = workspace_loaders::normalized_timestamp_value(&first_present(entry, {"updatedAt", "updated_at"}));
  asset.absolute_path = media_absolute_path(folder, entry, asset.relative_path);
  asset.content_hash = first_present_text(entry, {"contentHash", "content_hash"});
  if (!asset.content_hash && asset.absolute_path) {
    if (auto hash = file_content_hash(*asset.absolute_path)) asset.content_hash = std::move(*hash);
  }
  if (asset.absolute_path) {
    asset.preview_url = helpers::file_url_for_path(*asset.absolute_path);
    asset.exists = anything_at(*asset.absolute_path);
  } else {
    asset.preview_url = first_present_text(entry, {"previewUrl", "preview_url"});
  }
  asset.thumbnail_url = first_present_text(entry, {"thumbnailUrl", "thumbnail_url"});
  // The library's own marker for an entry whose file is still being made.
  if (auto placeholder = entry.find("placeholder"); placeholder != entry.end() && placeholder->is_boolean()) {
    asset.placeholder = placeholder->get<bool>();
  }
  return asset;
}

CoverAssetRecord cover_asset_from_entry(const fs::path& folder, const Json& entry, std::string id) {
  CoverAssetRecord asset;
  asset.id = std::move(id);
  asset.template_name = first_present_text(entry, {"templateName", "template_name"});
  read_generation_fields(asset, entry);
  asset.relative_path = first_present_text(entry, {"relativePath", "relative_path"});
  if (asset.relative_path) {
    const fs::path file = catalog_file_path(folder, *asset.relative_path);
    asset.preview_url = helpers::file_url_for_path(file);
    asset.exists = anything_at(file);
  }
  asset.updated_at = first_present_text(entry, {"updatedAt", "updated_at"}).value_or("0");
  return asset;
}

}  // namespace

std::vector<MediaAssetRecord> load_media_assets_from_fs(const fs::path& media_folder) {
  std::vector<MediaAssetRecord> assets;
  for (const Json& entry : catalog_entries(media_folder)) {
    if (auto id = plain_text(entry, "id")) assets.push_back(media_asset_from_entry(media_folder, entry, std::move(*id)));
  }
  return assets;
}

std::vector<CoverAssetRecord> load_cover_assets_from_fs(const fs::path& cover_folder) {
  std::vector<CoverAssetRecord> assets;
  for (const Json& entry : catalog_entries(cover_folder)) {
    if (auto id = plain_text(entry, "id")) assets.push_back(cover_asset_from_entry(cover_folder, entry, std::move(*id)));
  }
  return assets;
}

}  // namespace vantor
