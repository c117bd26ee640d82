#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Tracks of the package timeline, and the reading and writing of `timeline.otio.json`
// that every timeline channel shares.
namespace vantor::manuscripts {

// "manuscripts:add-package-track".
Result<Json> add_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:move-package-track".
Result<Json> move_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete-package-track".
Result<Json> delete_package_track(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-track-ui".
Result<Json> update_package_track_ui(const state::AppHandle& app, AppState& state, const Json& payload);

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
