#include "commands/manuscripts/subtitle_transcription.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> transcribe_package_subtitles(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:transcribe-package-subtitles");
}

}  // namespace vantor::commands::manuscripts
