// src/media_runtime/runtime_http.h
//
// The request the media workers send to video providers and to the cloud service: a JSON
// request that hands every HTTP status back to its caller. It goes through one shared
// client (one connection pool for the process) and repeats once with a refreshed cloud
// credential after an HTTP 401. Nothing else is retried. Media files are fetched through
// the checked download (http_utils/checked_download.h), never here. The bearer key travels only in
// the "Authorization" header and is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"

namespace vantor::media_runtime {

// The settings every media request shares.
struct MediaRuntimeHttpClient {
  std::chrono::seconds connect_timeout{15};
  // How long an idle pooled connection is kept for reuse.
  std::chrono::seconds idle_connection_lifetime{90};
  std::chrono::seconds tcp_keepalive{30};
};

// The shared client, built on first use and kept until exit; the HTTP library's error
// text when it cannot be set up (a later call tries again).
Result<const MediaRuntimeHttpClient*> media_runtime_http_client();

// The status and the body as JSON: a blank body is {}, a body that is not JSON is a JSON
// string of the whole (UTF-8, invalid bytes replaced) text.
struct MediaRuntimeJsonResponse {
  std::uint16_t status = 0;
  Json body;
};

// One JSON request (`body` sent as JSON when present; `timeout` the overall limit when
// present). Every HTTP status is a result; only a failed exchange is an error. Blocks the
// calling task until the whole answer is read.
Result<MediaRuntimeJsonResponse> media_runtime_json_request(std::string_view method, std::string_view url,
                                                            const std::optional<std::string>& bearer_key,
                                                            const http_utils::ExtraHeaders& headers,
                                                            const std::optional<Json>& body,
                                                            std::optional<std::chrono::seconds> timeout);

// The JSON form of an answer body (see MediaRuntimeJsonResponse).
Json media_runtime_body_json(std::string_view body);

}  // namespace vantor::media_runtime
