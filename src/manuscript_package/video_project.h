#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"

// The summary of a video package for the front end: brief, script and its approval,
// assets, base media, edit recipe summary, render output and scene document.
namespace vantor::manuscript_package {

// The approval that stands in where a package stores none: "pending", no times, the
// source kept as given unless it is blank (then null).
Json default_video_script_approval(std::string_view source);

// {"content", "source", "updatedAt"} copied from the manifest's "videoAi" brief fields
// (null where absent).
Json video_project_brief_from_manifest(const Json& manifest);

// Built from documents the caller read; reads only the entry document, writes nothing.
Json get_video_project_state(const std::filesystem::path& package_folder, const Json& manifest, const Json& assets,
                             const Json& scene, const std::optional<Json>& editor_project,
                             const Json& timeline_summary);

}  // namespace vantor::manuscript_package
