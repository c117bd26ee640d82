// src/media_runtime/video_retalk.h
//
// Video retalk requests: recognising them, addressing them to the cloud service's
// retalk routes with the right key, building and checking the retalk job body, and
// finding the output video in an answer. Pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_runtime {

// Retalk routes on the cloud service (both POST with a JSON body).
inline constexpr std::string_view kVideoRetalkJobsRoute = "/ai/video-retalk/jobs";
inline constexpr std::string_view kVideoRetalkQueryRoute = "/ai/video-retalk/jobs/query";

// Where retalk requests go and the key they carry (absent: none configured).
struct VideoRetalkSettings {
  std::string base_url;
  std::optional<std::string> key;
};

// Whether the request (or the job's model, when given) asks for a video retalk: the
// model "videoretalk", or the mode ("generationMode", "generation_mode", "mediaMode")
// "videoretalk" / "video-retalk", in any ASCII case.
bool is_video_retalk_request(const Json& request, const std::optional<std::string>& model);

// The video route's base URL, else "video_endpoint", else the cloud service's base URL;
// on the cloud service's official gateway the signed-in session's access token comes
// first among the keys.
VideoRetalkSettings resolve_video_retalk_settings(const Json& settings);

// The base URL cut before any "/ai/video-retalk/" (else "/videos/") path, with `route`
// appended.
std::string video_retalk_route_url(std::string_view base_url, std::string_view route);

// The first of: the top-level first key (trimmed, non-blank), "/input/<first key>" (any
// string), then the same two for the second key.
std::optional<std::string> video_retalk_payload_string(const Json& request,
                                                       const std::pair<std::string_view, std::string_view>& keys);

// The retalk job body {"duration_seconds", "input", "parameters", "resolution"}, or the
// first failed check's error text.
Result<Json> build_video_retalk_request_body(const Json& request);

// The first remote (http/https) video URL of a retalk answer, trimmed.
std::optional<std::string> extract_video_retalk_output_url(const Json& answer);

}  // namespace vantor::media_runtime
