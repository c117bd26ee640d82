#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Media sources of video and audio projects: a local or web source as a file on disk,
// and the kind word of an attached file.
namespace vantor::commands::manuscripts {

struct ResolvedMediaSource {
  std::filesystem::path path;
  // A downloaded copy the caller deletes after use.
  bool temporary = false;
};

Result<ResolvedMediaSource> resolve_project_media_source_path(AppState& state, const std::filesystem::path& base_folder,
                                                              std::string_view source);
// None or blank gives none; else one of the listed kind words.
Result<std::optional<std::string>> normalize_video_project_asset_kind(std::optional<std::string_view> kind);

}  // namespace vantor::commands::manuscripts
