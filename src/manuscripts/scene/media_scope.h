#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/workspace_host.h"

// Which media a scene may show. Scenes are written by the editor, a model or any file
// tool, so the files they name are checked where a scene is accepted and again by the
// render script, which is handed the allowed folders.
namespace vantor::manuscripts::scene {

// The local file a scene's media reference names, as the render script reads it: an
// absolute path, a "file://" URL (percent-decoded), or a path relative to
// `base_folder`. None for blank text, "-" and every other URL, which the render never
// reads.
std::optional<std::filesystem::path> scene_media_local_path(std::string_view src,
                                                            const std::filesystem::path& base_folder);

// The folders a render may read media from, each with its links resolved: the workspace
// and the app's media folders in it (which may be links to elsewhere).
Result<std::vector<std::filesystem::path>> scene_media_roots(const WorkspaceHost& host);

// Fails with "场景素材必须位于工作区内: <src>" for the first local media reference of the
// scene (each scene's "src", and "baseMedia"'s "outputPath", which becomes the first
// scene's source when that has none) that does not lie inside one of `roots` once its
// links are followed.
Result<void> check_scene_media_sources(const Json& scene, const std::vector<std::filesystem::path>& roots,
                                       const std::filesystem::path& base_folder);

// The render script's props: {"composition": scene, "mediaBase": base folder,
// "mediaRoots": [roots]}. The script shows local media only from those roots.
Json scene_render_props(const Json& scene, const std::vector<std::filesystem::path>& roots,
                        const std::filesystem::path& base_folder);

}  // namespace vantor::manuscripts::scene
