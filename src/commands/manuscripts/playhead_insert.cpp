/*
 * Answers the three channels that insert a clip, a text or a subtitle at the playhead through
 * `channel_not_available`. The payload is not looked at, so no package changes and no argument
 * error can arise here.
 */
#include "commands/manuscripts/playhead_insert.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> insert_package_clip_at_playhead(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:insert-package-clip-at-playhead");
}

Result<Json> insert_package_text_at_playhead(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:insert-package-text-at-playhead");
}

Result<Json> insert_package_subtitle_at_playhead(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:insert-package-subtitle-at-playhead");
}

}  // namespace vantor::commands::manuscripts
