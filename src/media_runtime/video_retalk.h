// src/media_runtime/video_retalk.h
//
// Video retalk requests: recognising them and addressing them to the cloud service's
// retalk routes.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vantor::media_runtime {

// Whether the request (or the job's model, when given) asks for a video retalk.
bool is_video_retalk_request(const Json& request, const std::optional<std::string>& model);

}  // namespace vantor::media_runtime
