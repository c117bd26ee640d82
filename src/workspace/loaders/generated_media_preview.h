#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "workspace/loaders/media_preview.h"

namespace vantor::workspace::loaders {

// The preview of one asset of a generated-media tool result, for the media kind
// ("image" or "video"): its address from "previewUrl" (a "file://" URL as it is, a local
// path as a file URL, anything else as given), else from "absolutePath" as a file URL,
// each only when it names a file of the kind; its name from "id", "assetId",
// "relativePath", "absolutePath" or "previewUrl", else the address. Nothing when the
// asset has no usable address.
std::optional<workspace::loaders::GeneratedMediaPreview> generated_media_preview_from_asset(
    const Json& asset, std::string_view media_kind);

}  // namespace vantor::workspace::loaders
