/*
 * Answers the post binding and post variant channels, two that read and two that write, through
 * `channel_not_available`. The write handlers ignore their payload just as the read handlers do,
 * so a save request leaves the state passed in untouched.
 */
#include "commands/manuscripts/post_bindings.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_post_bindings(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-post-bindings");
}

Result<Json> update_post_bindings(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-post-bindings");
}

Result<Json> read_post_variant(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:read-post-variant");
}

Result<Json> save_post_variant(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-post-variant");
}

}  // namespace vantor::commands::manuscripts
