#pragma once

// The library of generated covers: the store's cover assets, mirrored to
// "cover/catalog.json" by their writers, listed and opened here.

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// "cover:list": {"assets": [cover records, newest "updatedAt" first], "success": true}.
// A store without covers is first filled from the cover catalogue file.
Result<Json> cover_list(AppState& state);

// "cover:open": the cover's id (trimmed; empty, which no cover has, when none).
struct CoverOpenRequest {
  std::string asset_id;
};
// Reads it once from the channel payload {assetId}; any other key, or an id that is not
// a text, is refused naming the field.
Result<CoverOpenRequest> read_cover_open_request(const Json& payload);

// Opens the cover (its file under the cover folder, else its preview URL) with the
// desktop's default handler and answers the target opened; refuses "封面资产不存在" and
// "封面资产没有可打开的路径".
Result<Json> cover_open(AppState& state, const CoverOpenRequest& request);

// "cover:open-root": opens the cover folder (created when missing) and answers its path.
Result<Json> cover_open_root(AppState& state);

}  // namespace vantor::library
