/*
 * Answers the four package track channels with whatever `channel_not_available` gives for the
 * channel name each handler passes. The app handle, state and payload are unnamed and unread, so
 * an empty or malformed payload gets the same answer as a full one.
 */
#include "commands/manuscripts/package_tracks.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> add_package_track(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:add-package-track");
}

Result<Json> move_package_track(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:move-package-track");
}

Result<Json> delete_package_track(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:delete-package-track");
}

Result<Json> update_package_track_ui(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-package-track-ui");
}

}  // namespace vantor::commands::manuscripts
