#include "commands/manuscripts/attachments.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> attach_package_file(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:attach-package-file");
}

Result<Json> attach_external_files(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:attach-external-files");
}

}  // namespace vantor::commands::manuscripts
