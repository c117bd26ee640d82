#include "commands/manuscripts/package_clips.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> add_package_clip(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:add-package-clip");
}

Result<Json> update_package_clip(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-package-clip");
}

Result<Json> delete_package_clip(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:delete-package-clip");
}

Result<Json> split_package_clip(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:split-package-clip");
}

}  // namespace vantor::commands::manuscripts
