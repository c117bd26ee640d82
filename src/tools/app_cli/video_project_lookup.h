#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// Video projects as the workflow tool's video actions name them: a video manuscript
// package (or a Markdown manuscript whose draft type is video) inside the manuscripts
// folder. The lookup itself (`AppCliExecutor::resolve_video_project_path`) reads the tree
// through "manuscripts:list"; these helpers need no application.
namespace vantor::tools::app_cli {

// The folder a bare project name stands for when the tree does not settle it.
inline constexpr std::string_view kDefaultVideoProjectFolder = "video";

// Appends {"name", "path", "title", "updatedAt"} for every video project at and below
// `value` (the "manuscripts:list" answer or one of its nodes), depth first, a node
// before its children. Folders are never projects.
void collect_video_projects(const Json& value, std::vector<Json>& out);

// The project id of a package path: its last segment with every trailing ".md" removed
// (video/teaser.md gives teaser; the empty path gives the empty id).
std::string video_project_stem_from_path(std::string_view path);

// The path with every trailing ".md" removed (a/b.md.md gives a/b).
std::string strip_markdown_suffixes(std::string_view path);

}  // namespace vantor::tools::app_cli
