/*
 * Turns whatever a caller uses to name a video project into one package path, and a package path
 * back into a project id. A locator with a slash is settled from its text alone. A bare name costs
 * a "manuscripts:list" call, whose tree is flattened into project summaries and compared by path.
 * Only a single match overrides the default folder, so an unknown or ambiguous name still yields a
 * path rather than an error.
 */
#include "tools/app_cli/video_project_lookup.h"

#include <optional>
#include <utility>

#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

Json member_or_null(const Json& node, const char* key) {
  const auto found = node.find(key);
  return found == node.end() ? Json() : *found;
}

Json video_project_summary(const Json& node) {
  const auto path = node.find("path");
  // A path that is missing or not a string becomes "", which resolve_video_project_path then skips
  // as an empty candidate.
  return Json{{"name", member_or_null(node, "name")},
              {"path", path != node.end() && path->is_string() ? *path : Json("")},
              {"title", member_or_null(node, "title")},
              {"updatedAt", member_or_null(node, "updatedAt")}};
}

}  // namespace

void collect_video_projects(const Json& value, std::vector<Json>& out) {
  if (value.is_array()) {
    for (const Json& node : value) collect_video_projects(node, out);
    return;
  }
  if (!value.is_object()) return;
  // Only a boolean true marks a folder; a node without the flag, or with the text "true", is still
  // tested as a project.
  const auto directory = value.find("isDirectory");
  const bool is_folder = directory != value.end() && directory->is_boolean() && directory->get<bool>();
  if (!is_folder) {
    const auto draft_type = value.find("draftType");
    if (draft_type != value.end() && draft_type->is_string() && draft_type->get_ref<const std::string&>() == "video") {
      out.push_back(video_project_summary(value));
    }
  }
  // Children are visited whatever the node itself is, so projects below a folder or below another
  // project are found too.
  const auto children = value.find("children");
  if (children != value.end() && children->is_array()) {
    for (const Json& child : *children) collect_video_projects(child, out);
  }
}

std::string strip_markdown_suffixes(std::string_view path) {
  while (path.ends_with(".md")) path.remove_suffix(3);
  return std::string(path);
}

std::string video_project_stem_from_path(std::string_view path) {
  const std::string normalized = helpers::normalize_relative_path(path);
  const auto slash = normalized.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(normalized) : std::string_view(normalized).substr(slash + 1);
  return strip_markdown_suffixes(last);
}

Result<std::string> AppCliExecutor::resolve_video_project_path(std::string_view locator) const {
  const std::string_view trimmed = trim_text(locator);
  if (trimmed.empty()) return fail("video project locator is empty");
  const std::string normalized = helpers::normalize_relative_path(trimmed);
  // A locator with a folder in it is a package path already; the package may be new.
  if (normalized.find('/') != std::string::npos) return strip_markdown_suffixes(normalized);

  // For the bare name "teaser" this is "video/teaser".
  const std::string fallback =
      helpers::normalize_relative_path(std::string(kDefaultVideoProjectFolder) + "/" + normalized);
  auto listing = call_channel("manuscripts:list", Json::object());
  if (!listing) return fail(listing.error());

  std::vector<Json> projects;
  collect_video_projects(*listing, projects);
  // The leading slash makes the suffix test match whole segments: "teaser" matches "clips/teaser"
  // but not "clips/my-teaser".
  const std::string suffix = "/" + normalized;
  std::optional<std::string> match;
  std::size_t matches = 0;
  for (const Json& project : projects) {
    const Json& path = project["path"];
    if (!path.is_string()) continue;
    const std::string candidate(trim_text(path.get_ref<const std::string&>()));
    if (candidate.empty()) continue;
    if (candidate == fallback || candidate == normalized || candidate.ends_with(suffix)) {
      // Matches are counted because two folders may hold the same name: "clips/teaser" and
      // "ads/teaser" give 2, and neither is picked.
      ++matches;
      match = candidate;
    }
  }
  // A bare name the tree cannot settle uniquely stands for the default folder's package.
  if (matches == 1) return *match;
  return fallback;
}

}  // namespace vantor::tools::app_cli
