#include "workspace/loaders/media_catalogs.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fnv1a.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "migration/legacy_import.h"
#include "workspace/loaders/readers.h"
#include "workspace/local_files.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;
using workspace::loaders::first_present;
using workspace::loaders::first_present_text;
using workspace::loaders::plain_text;

namespace {

// The file's bytes; nothing when it is missing, not a file or cannot be read.
std::optional<std::string> file_text(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The "assets" list of the catalogue with its journal folded in.
std::vector<Json> catalog_entries(const fs::path& folder) {
  auto text = file_text(folder / "catalog.json");
  if (!text) return {};
  std::vector<Json> entries;
  if (auto document = workspace::loaders::json_from_file_text(*text); document && document->is_object()) {
    if (auto list = document->find("assets"); list != document->end() && list->is_array()) {
      entries = list->get<std::vector<Json>>();
    }
  }
  auto journal = file_text(folder / std::string(kCatalogJournalFileName));
  if (!journal) return entries;
  std::string_view lines = *journal;
  const std::string header = catalog_journal_header(*text);
  const std::size_t first_end = lines.find('\n');
  if (first_end == std::string_view::npos || lines.substr(0, first_end) != header) return entries;
  lines.remove_prefix(first_end + 1);

  std::unordered_map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto id = plain_text(entries[i], "id")) by_id.emplace(*id, i);
  }
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // A last line without its line break was cut short: it counts for nothing.
    if (end == std::string_view::npos) break;
    auto entry = workspace::loaders::json_from_file_text(lines.substr(0, end));
    lines.remove_prefix(end + 1);
    if (!entry || !entry->is_object()) continue;
    auto id = plain_text(*entry, "id");
    if (!id) continue;
    if (auto found = by_id.find(*id); found != by_id.end()) {
      entries[found->second] = std::move(*entry);
    } else {
      by_id.emplace(std::move(*id), entries.size());
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The library folder joined with a stored relative path (an absolute one stands for
// itself), repaired for the previous workspace folder.
fs::path catalog_file_path(const fs::path& folder, const std::string& relative) {
  return migration::normalize_legacy_workspace_path(folder / relative);
}

std::optional<std::string> media_absolute_path(const fs::path& folder, const Json& entry,
                                               const std::optional<std::string>& relative) {
  if (auto stored = first_present_text(entry, {"absolutePath", "absolute_path"})) {
    const std::string_view trimmed = trim_text(*stored);
    if (!trimmed.empty()) {
      const fs::path repaired = migration::normalize_legacy_workspace_path(fs::path(std::string(trimmed)));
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

store::MediaAssetRecord media_asset_from_entry(const fs::path& folder, const Json& entry, std::string id) {
  store::MediaAssetRecord asset;
  asset.id = std::move(id);
  asset.source = plain_text(entry, "source").value_or("imported");
  asset.source_link = first_present_text(entry, {"sourceLink", "source_link", "sourceUrl", "source_url"});
  asset.source_domain = first_present_text(entry, {"sourceDomain", "source_domain"});
  if (!asset.source_domain) {
    if (auto link = first_present_text(entry, {"sourceLink", "source_link"})) {
      asset.source_domain = workspace::loaders::source_domain_from_link(*link);
    }
  }
  asset.project_id = first_present_text(entry, {"projectId", "project_id"});
  read_generation_fields(asset, entry);
  asset.mime_type = first_present_text(entry, {"mimeType", "mime_type"});
  asset.relative_path = first_present_text(entry, {"relativePath", "relative_path"});
  asset.bound_manuscript_path = first_present_text(entry, {"boundManuscriptPath", "bound_manuscript_path"});
  asset.created_at = workspace::loaders::normalized_timestamp_value(&first_present(entry, {"createdAt", "created_at"}));
  asset.updated_at = workspace::loaders::normalized_timestamp_value(&first_present(entry, {"updatedAt", "updated_at"}));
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

store::CoverAssetRecord cover_asset_from_entry(const fs::path& folder, const Json& entry, std::string id) {
  store::CoverAssetRecord asset;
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

std::string catalog_journal_header(std::string_view catalog_text) {
  const std::uint64_t hash = fnv1a_64(catalog_text);
  return fmt::format(R"({{"catalogBytes":{},"catalogFnv1a":"{:016x}"}})", catalog_text.size(), hash);
}

std::vector<store::MediaAssetRecord> load_media_assets_from_fs(const fs::path& media_folder) {
  std::vector<store::MediaAssetRecord> assets;
  for (const Json& entry : catalog_entries(media_folder)) {
    if (auto id = plain_text(entry, "id")) assets.push_back(media_asset_from_entry(media_folder, entry, std::move(*id)));
  }
  return assets;
}

std::vector<store::CoverAssetRecord> load_cover_assets_from_fs(const fs::path& cover_folder) {
  std::vector<store::CoverAssetRecord> assets;
  for (const Json& entry : catalog_entries(cover_folder)) {
    if (auto id = plain_text(entry, "id")) assets.push_back(cover_asset_from_entry(cover_folder, entry, std::move(*id)));
  }
  return assets;
}

}  // namespace vantor::workspace::loaders
