#include "commands/manuscripts/editor/media_sources.h"

namespace vantor::commands::manuscripts {

Result<ResolvedMediaSource> resolve_project_media_source_path(AppState&, const std::filesystem::path&,
                                                              std::string_view) {
  return fail("project media source resolution is not available");
}
Result<std::optional<std::string>> normalize_video_project_asset_kind(std::optional<std::string_view>) {
  return fail("project asset kinds are not available");
}

}  // namespace vantor::commands::manuscripts
