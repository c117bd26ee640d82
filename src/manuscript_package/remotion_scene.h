#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The scene document of a media package (`remotion.scene.json`, mirrored into
// `remotion.input-props.json`): the one composition the render script turns into a
// video. The package format builds, stores and reads it through these operations.
namespace vantor::manuscript_package {

// A fresh scene document: 1080×1920 at 30 fps, one empty scene as long as the enabled
// clip summaries (at least 90 frames), no base media yet. Pure: no clock, no files.
Json build_default_remotion_scene(std::string_view title, const Json& clips);

// The five default render settings for a title and render mode ("motion-layer" exactly,
// else "full").
Json default_remotion_render_config(std::string_view title, std::string_view render_mode);

// The output file name of a title: "-", ASCII letters and digits and CJK ideographs
// kept, every run of other characters one "-", "-" trimmed; "vantor-motion" when empty.
std::string remotion_output_slug(std::string_view title);

// Writes the scene to `remotion.scene.json`, then {"composition": scene} to
// `remotion.input-props.json`; the second is not written when the first fails.
Result<void> persist_remotion_composition_artifacts(const std::filesystem::path& package_folder, const Json& scene);

// One editor animation layer from the scene at `position` of a scene document.
Json animation_layer_from_scene(const Json& scene, std::size_t position, std::int64_t fps, const Json& document);

// The editor's motion item that shows an animation layer.
Json motion_item_from_animation_layer(const Json& layer);

// Takes the package scene's motion into the project (layers, transitions and motion
// items) when the scene has scenes. Fails with "Editor project must be an object" when
// there is something to set and the project is not an object. True when it changed.
Result<bool> hydrate_editor_project_motion_from_remotion(Json& project, const std::filesystem::path& package_folder);

// A scene document built from an editor project: canvas, frame rate, title, scenes from
// its video-track media and its unbound motion items, and the transitions between them.
Json build_remotion_config_from_editor_project(const Json& project);

// The stored scene of a video package made whole. A scene that is not an object is
// replaced by the default; "version" becomes 2; missing top-level keys come from the
// default; a missing `baseMedia` or `ffmpegRecipe` is derived from the package's older
// data (its timeline clips, assets and editor project), and an existing `baseMedia`
// only gets its missing size; base media with an output path becomes the first scene's
// source when it has none. Reads and writes no file; the clock stamps derived values.
Json normalize_video_remotion_scene(std::string_view title, const Json& manifest, const Json& assets, Json scene,
                                    const std::optional<Json>& editor_project, const Json& timeline_summary);

// When `/baseMedia/outputPath` is non-blank text and the first scene is an object
// without a usable `src`, that scene shows the trimmed path as a "video".
void attach_base_media_to_primary_scene(Json& scene);

// The first non-blank text among the asset's "absolutePath", "mediaPath", "previewUrl",
// "relativePath" and "src", trimmed.
std::optional<std::string> asset_path_from_record(const Json& asset);

// The assets the package's main video is cut from: the trimmed "assetId" texts of the
// timeline clips, first occurrence kept; when they give none, those of the editor
// project's "media" items.
std::vector<std::string> legacy_source_asset_ids(const Json& timeline_summary, const std::optional<Json>& editor_project);

}  // namespace vantor::manuscript_package
