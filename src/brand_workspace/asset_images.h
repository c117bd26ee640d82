#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "brand_workspace/inputs.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::brand_workspace {

// Makes `images` the owner's set of "image"-role references in asset_refs: deletes the
// owner's image rows, then stores each image in list order. A data URL is decoded and
// written as a new file under media/<owner type>/<owner id>/ (named
// "image-<ms>-asset-<ms>.<ext>", with "-N" added when that name is taken; no file is
// ever replaced) and its path stored; otherwise the trimmed path is stored as it is. Row
// ids are the wanted id when free, else "asset-<ms>-<n>" with n counting up from the
// image's position. Stops at the first failure, keeping what was written before it.
Result<void> sync_asset_images(SQLite::Database& db, const AppState& state, std::string_view owner_type,
                               std::string_view owner_id, std::vector<AssetMutationInput> images);

// Whether asset_refs holds a row with the id; SQLite's text on a failing query.
Result<bool> asset_ref_id_exists(SQLite::Database& db, const std::string& id);

// The file extension of a decoded image: the name's extension when it is one of png,
// jpg, jpeg, gif, svg, webp (any case), else the one of the data URL's MIME type
// (jpeg/jpg → jpg, webp, gif, svg+xml → svg, anything else png).
std::string image_extension(const std::optional<std::string>& name, std::string_view data_url_header);

}  // namespace vantor::brand_workspace
