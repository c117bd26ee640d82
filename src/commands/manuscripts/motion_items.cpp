#include "commands/manuscripts/motion_items.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> generate_motion_items(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:generate-motion-items");
}

}  // namespace vantor::commands::manuscripts
