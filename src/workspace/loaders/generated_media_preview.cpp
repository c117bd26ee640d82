#include "workspace/loaders/generated_media_preview.h"

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"

namespace vantor::workspace::loaders {

namespace {

// The member under the first of the keys the asset has at all, whatever its type.
const Json* first_present_member(const Json& asset, std::initializer_list<std::string_view> keys) {
  if (!asset.is_object()) return nullptr;
  for (std::string_view key : keys) {
    if (auto found = asset.find(key); found != asset.end()) return &*found;
  }
  return nullptr;
}

// The trimmed text of a member that is a non-blank string naming a file of the kind.
std::optional<std::string> preview_location(const Json* member, std::string_view media_kind) {
  if (!member || !member->is_string()) return std::nullopt;
  std::string text(trim_text(member->get_ref<const std::string&>()));
  if (text.empty() || !workspace::loaders::media_preview_matches_kind(text, media_kind)) return std::nullopt;
  return text;
}

bool looks_like_local_path(std::string_view text) {
  return text.starts_with("/") || text.starts_with("\\\\") || (text.size() >= 2 && text[1] == ':');
}

}  // namespace

std::optional<workspace::loaders::GeneratedMediaPreview> generated_media_preview_from_asset(
    const Json& asset, std::string_view media_kind) {
  std::optional<std::string> url;
  if (auto preview = preview_location(first_present_member(asset, {"previewUrl", "preview_url"}), media_kind)) {
    url = preview->starts_with("file://") || !looks_like_local_path(*preview)
              ? std::move(*preview)
              : helpers::file_url_for_path(*preview);
  } else if (auto absolute =
                 preview_location(first_present_member(asset, {"absolutePath", "absolute_path"}), media_kind)) {
    url = helpers::file_url_for_path(*absolute);
  }
  if (!url) return std::nullopt;

  std::string id = *url;
  const Json* name = first_present_member(asset, {"id", "assetId", "relativePath", "absolutePath", "previewUrl"});
  if (name && name->is_string() && !is_blank(name->get_ref<const std::string&>())) {
    id = std::string(trim_text(name->get_ref<const std::string&>()));
  }
  return workspace::loaders::GeneratedMediaPreview{std::move(id), std::move(*url)};
}

}  // namespace vantor::workspace::loaders
