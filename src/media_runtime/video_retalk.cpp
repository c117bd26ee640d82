#include "media_runtime/video_retalk.h"

// Filled in with the retalk requests; until then nothing is recognised as one.
namespace vantor::media_runtime {

bool is_video_retalk_request(const Json&, const std::optional<std::string>&) { return false; }

}  // namespace vantor::media_runtime
