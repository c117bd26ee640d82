// src/media_generation/openai_images.h
//
// One image request to a provider that speaks the OpenAI images protocol or an
// extension of it: the generation request (JSON to ".../images/generations"), the
// compatible JSON request (a wider body with aspect ratio, resolution and reference
// images, for the cloud gateway and compatible services) and the edit request
// (multipart upload of the reference images to ".../images/edits", with one fallback
// attempt after a server error). The provider's JSON answer is handed back as it is;
// callers read the images out of it. Blocking, on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"
#include "media_generation/image_generation.h"

namespace vantor::media_generation {

// The request form chosen from the endpoint, the reference images and the generation
// mode; the body of a 2xx answer, or an error text.
Result<Json> run_openai_image_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                      std::string_view model, const ImageGenerationRequest& request);

// The compatible JSON request to exactly `url`, with `extra_fields` (when an object)
// merged over the body.
Result<Json> run_openai_json_image_request(std::string_view url, const std::optional<std::string>& api_key,
                                           std::string_view model, const ImageGenerationRequest& request,
                                           const Json& extra_fields);

using FormTextFields = std::vector<std::pair<std::string, std::string>>;
using FormFileFields = std::vector<std::pair<std::string, std::filesystem::path>>;

// One multipart POST (30 s in all, at most 10 redirects); the status and JSON body
// whatever the status. An answer that is not JSON fails with "上游返回了非 JSON 响应：...".
Result<http_utils::CurlJsonResponse> run_form_json(std::string_view url, const std::optional<std::string>& api_key,
                                                   const FormTextFields& text_fields,
                                                   const FormFileFields& file_fields);

// The body of a 2xx response; otherwise diagnostic lines and the error text ("Image
// generation failed: HTTP ...", or the reference-image hint for a 404 from an edit).
// The key the request carried is masked in both, should the provider have echoed it.
Result<Json> ensure_successful_image_response(std::string_view operation, std::string_view url,
                                              const http_utils::CurlJsonResponse& response,
                                              const std::optional<std::string>& api_key);

// One "[image-http] upstream_body_preview ..." line on standard error and in the trace,
// with the request's key masked.
void log_image_http_body_preview(std::string_view attempt, std::string_view url, std::uint16_t status,
                                 const Json& body, const std::optional<std::string>& api_key);

}  // namespace vantor::media_generation
