#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Clips of the package timeline.
namespace vantor::manuscripts {

// The clip channels' requests. "filePath" names the package ("delete" and "split" take
// none as the manuscripts folder itself); "clipId" a clip as the timeline names it;
// "track" the track to put the clip on, made when missing; "order" its place.

// "manuscripts:add-package-clip": a clip of the media asset "assetId".
struct AddPackageClipRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> asset_id;
  std::optional<std::string> track;
  std::optional<std::int64_t> order;
  std::optional<std::int64_t> duration_ms;
};
Result<Json> add_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> add_package_clip(AppState& state, const AddPackageClipRequest& request);

// "manuscripts:update-package-clip": moves the clip and sets its "name" and the metadata
// values given (null included).
struct UpdatePackageClipRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
  std::optional<std::string> track;
  std::optional<std::int64_t> order;
  std::optional<std::string> name;
  // Copied into the clip's metadata as sent, of whatever kind: the editor keeps them.
  Sent<Json> duration_ms;
  Sent<Json> trim_in_ms;
  Sent<Json> trim_out_ms;
  Sent<Json> enabled;
  Sent<Json> asset_kind;
  Sent<Json> subtitle_style;
  Sent<Json> text_style;
  Sent<Json> transition_style;
};
Result<Json> update_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_package_clip(AppState& state, const UpdatePackageClipRequest& request);

// "manuscripts:delete-package-clip".
struct DeletePackageClipRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
};
Result<Json> delete_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> delete_package_clip(AppState& state, const DeletePackageClipRequest& request);

// "manuscripts:split-package-clip": at "splitRatio" of the clip (0.5 when none), held
// within 0.1 to 0.9.
struct SplitPackageClipRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
  std::optional<double> split_ratio;
};
Result<Json> split_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> split_package_clip(AppState& state, const SplitPackageClipRequest& request);

// Where a requested "order" puts a clip among `count` clips: a negative one at the
// front, one past the end at the end; nothing when none was requested.
std::optional<std::size_t> clip_order_position(std::optional<std::int64_t> order, std::size_t count);

}  // namespace vantor::manuscripts
