// src/media_generation/dashscope_images.h
//
// DashScope image generation: from whatever endpoint the user configured, the API base;
// from the model and the reference images, an ordered list of candidate service URLs;
// for each, the request shape of its service, sent until one answers; and when that
// answer names a task, the task queried until it succeeds, fails or the wait runs out.
// Blocking (the task wait pauses on the calling thread); no state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_generation/image_generation.h"

namespace vantor::media_generation {

// The DashScope API base of an endpoint: scheme, host and port of a full service or
// task URL; otherwise the URL cut before its first "/compatible-mode/", "/api/v1/..."
// or "/v1" marker, without query or fragment. Empty for a blank endpoint.
std::string normalize_dashscope_base_endpoint(std::string_view endpoint);

// How long a DashScope task is waited for: at most `max_queries` queries, each after a
// pause of `pause`.
struct DashScopeTaskWait {
  int max_queries = 300;
  std::chrono::milliseconds pause{2000};
};

// DashScope's answer body: the immediate answer of a 2xx status, or the last task
// answer once the task's status names success. Fails with "DashScope image generation
// failed: HTTP <status> [code=<code>] <message>" when the first candidate that answers
// answers with another status, "DashScope image generation failed" when no candidate
// answered, "DashScope task failed[: <text>]" and "DashScope task timeout after <ms>ms".
Result<Json> run_dashscope_image_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                         std::string_view model, const ImageGenerationRequest& request,
                                         const DashScopeTaskWait& wait = {});

}  // namespace vantor::media_generation
