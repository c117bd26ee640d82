#include "commands/manuscripts/ffmpeg_edit_channel.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> ffmpeg_edit(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:ffmpeg-edit");
}

}  // namespace vantor::commands::manuscripts
