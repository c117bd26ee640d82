#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// What the scene editor and the model are shown of a package's scene, how a partial
// scene from the editor is merged into the stored one, and the render's export scale.
namespace vantor::manuscripts::scene {

// The scene context of a package: {"activeScene", "assetMetadata", "composition",
// "scenes", "selectionMapping", "transitions"}, from the package state and the editor's
// runtime record under `package_key` (the payload's "filePath" text). Fails with the
// package state's error or the runtime map's broken-lock error; changes nothing.
Result<Json> remotion_context_value(AppState& state, const std::filesystem::path& package_folder,
                                    std::string_view package_key);

// A scene as the context lists it: "id", "clipId", "assetId", "overlayTitle" (null when
// missing), "startFrame", "durationInFrames" (0 when missing), copied as stored, and
// "entityCount", "overlayCount" (the lengths of those arrays, 0 when not arrays).
Json remotion_scene_summary(const Json& scene);

// An asset as the context lists it: exactly "id", "title", "kind", "src", "mimeType",
// "durationMs" and "metadata", copied as stored, null when missing.
Json remotion_asset_summary(const Json& asset);

// The same context from a package state object and a copy of the runtime record.
Json remotion_context_from_state(const Json& package_state, const std::optional<store::EditorRuntimeStateRecord>& record);

// The factor by which a render shrinks a `width` × `height` composition to the preset's
// box ("1080p" or "720p", exact text), never enlarging it; none for any other preset or
// when the factor would be 1 within 0.001.
std::optional<double> remotion_export_scale(std::int64_t width, std::int64_t height, std::string_view preset);

// Deep merge: objects merge key by key; any other patch value replaces the base whole
// (a null never deletes a key, arrays are not merged element-wise).
Json merge_json_objects(const Json& base, const Json& patch);

// The stored scene with a patch merged in. A patch that is not an object leaves the
// base as it is. Patch scenes merge into the base scene with the same string id, else
// into the scene at their own position in the patch, else are appended; the base's
// scene order is kept.
Json merge_remotion_scene_patch(const Json& base, const Json& patch);

}  // namespace vantor::manuscripts::scene
