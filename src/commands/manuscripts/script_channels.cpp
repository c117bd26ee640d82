#include "commands/manuscripts/script_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_package_script_state(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-package-script-state");
}

Result<Json> update_package_script(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-package-script");
}

Result<Json> confirm_package_script(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:confirm-package-script");
}

}  // namespace vantor::commands::manuscripts
