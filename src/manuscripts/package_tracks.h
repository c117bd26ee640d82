#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Tracks of the package timeline, and the reading and writing of `timeline.otio.json`
// that every timeline channel shares.
namespace vantor::manuscripts {

// The track channels' requests. "filePath" names the package; the add channel takes
// none as the manuscripts folder itself.

// "manuscripts:add-package-track": a new track of the "kind" ("audio"; "text", "caption"
// or "subtitle"; anything else, or none, is a video track).
struct AddPackageTrackRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> kind;
};
Result<Json> add_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> add_package_track(AppState& state, const AddPackageTrackRequest& request);

// "manuscripts:move-package-track": the track named "trackId" one place "down" (the
// "direction"), else up.
struct MovePackageTrackRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> track_id;
  std::optional<std::string> direction;
};
Result<Json> move_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> move_package_track(AppState& state, const MovePackageTrackRequest& request);

// "manuscripts:delete-package-track": the empty track named "trackId".
struct DeletePackageTrackRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> track_id;
};
Result<Json> delete_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> delete_package_track(AppState& state, const DeletePackageTrackRequest& request);

// "manuscripts:update-package-track-ui": "trackUi" stored as sent (null too) as the
// package's `track-ui.json`; none stores {}.
struct PackageTrackUiRequest {
  std::optional<std::string> file_path;
  Sent<Json> track_ui;
};
Result<Json> update_package_track_ui(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_package_track_ui(AppState& state, const PackageTrackUiRequest& request);

// The failure of every timeline channel whose document has no track list.
inline constexpr std::string_view kTimelineTracksMissing = "Timeline tracks missing";

// The package's timeline document; a missing, unreadable or malformed file reads as
// the empty timeline named after the folder ("Untitled" when the name is not UTF-8).
Json read_package_timeline(const std::filesystem::path& package_folder);

// The track list ("/tracks/children") when it is an array, else null.
Json* package_timeline_tracks(Json& timeline);

// The track's "name" when it is text, else nothing.
std::optional<std::string_view> package_track_name(const Json& track);

// The track's clip list ("children") when it is an array, else null.
Json* package_track_clips(Json& track);

// Tidies the whole document and writes it back as `timeline.otio.json`.
Result<void> write_package_timeline(const std::filesystem::path& package_folder, Json& timeline);

// {"state": the package state, "success": true} plus the given keys.
Result<Json> package_state_answer(const std::filesystem::path& package_folder, Json answer = Json::object());

}  // namespace vantor::manuscripts
