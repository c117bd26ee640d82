// src/media_generation/openai_images.cpp
#include "media_generation/openai_images.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_options.h"
#include "media_generation/media_transfer.h"

namespace vantor::media_generation {
namespace {

namespace fs = std::filesystem;
namespace trace = http_utils::debug_trace;

// Both limits are in seconds. The form limit applies to each upload on its own, so an edit that
// needs its second attempt can spend up to 60 seconds in the two exchanges.
constexpr std::uint64_t kJsonRequestTimeoutSecs = 240;
constexpr std::uint64_t kFormRequestTimeoutSecs = 30;
constexpr long kFormMaxRedirects = 10;
constexpr std::size_t kPreviewChars = 3000;
constexpr std::string_view kGenerateOperation = "openai-images.generate";
// Besides labelling log lines, this value is compared in ensure_successful_image_response to
// choose the 404 message for edits, so an edit request must pass exactly this one.
constexpr std::string_view kEditOperation = "openai-images.edit";

// The text cut to 3000 characters, with the number of characters left out.
std::string body_preview(std::string_view text) {
  // The limit counts characters, not bytes. A text of exactly 3000 comes back whole; one of 3200
  // gives its first 3000 followed by "...<truncated:200>".
  const std::size_t total = char_count(text);
  if (total <= kPreviewChars) return std::string(text);
  return fmt::format("{}...<truncated:{}>", take_chars(text, kPreviewChars), total - kPreviewChars);
}

// Keeps a multi-line body on one log line by writing each break as two visible characters.
// Backslashes already in the text stay as they are, so the result is for reading and can't be
// turned back reliably.
std::string escape_line_breaks(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Writes the line as given to both stderr and the debug trace. Nothing is removed here, so callers
// strip the API key first.
void write_diagnostic(const std::string& line) {
  trace::write_stderr_line(line);
  trace::append_debug_trace_global(line);
}

// A blank key counts as no key, which makes the form request go out without an Authorization
// header.
std::optional<std::string> non_blank_key(const std::optional<std::string>& api_key) {
  if (!api_key || is_blank(*api_key)) return std::nullopt;
  return std::string(trim_text(*api_key));
}

// Fails straight away when no response arrived; a response with any status goes on to the shared
// status check, which turns everything outside 200-299 into a failure.
Result<Json> send_json_image_request(std::string_view url, const std::optional<std::string>& api_key, Json body) {
  auto response = http_utils::run_curl_json_response_attempt("POST", url, api_key, {}, std::move(body),
                                                             kJsonRequestTimeoutSecs, true, true);
  if (!response) return fail(response.error());
  return ensure_successful_image_response(kGenerateOperation, url, *response, api_key);
}

Result<Json> run_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                    std::string_view model, const ImageGenerationRequest& inputs) {
  const std::string url = normalize_image_generation_url(endpoint);
  Json body = {{"model", std::string(trim_text(model))},
               {"prompt", inputs.prompt},
               {"n", inputs.count},
               {"size", resolve_openai_official_image_size(inputs.aspect_ratio, inputs.size)}};
  // Optional fields are added only when the model takes them: response_format when it is
  // supported, quality when the requested one maps to a value. The false argument selects the
  // generation rules; edit_text_fields passes true for edits.
  if (openai_supports_response_format(model, false)) body["response_format"] = "b64_json";
  if (auto quality = map_quality_to_strict_openai(model, inputs.quality, false)) body["quality"] = *quality;
  return send_json_image_request(url, api_key, std::move(body));
}

// Unlike run_generation_request, this sends the aspect ratio and resolution as fields of their
// own, passes quality unmapped, always asks for Base64 and leaves the model name untrimmed.
Result<Json> run_compatible_request(std::string_view url, const std::optional<std::string>& api_key,
                                    std::string_view model, const ImageGenerationRequest& inputs,
                                    const Json& extra_fields) {
  Json body = {{"model", std::string(model)},
               {"prompt", inputs.prompt},
               {"n", inputs.count},
               {"size", map_aspect_ratio_to_image_size(inputs.aspect_ratio, inputs.size)},
               {"aspectRatio", inputs.aspect_ratio},
               {"resolution", inputs.resolution},
               {"response_format", "b64_json"},
               {"quality", inputs.quality}};
  if (extra_fields.is_object()) {
    // Extra fields are written last and win over the ones above: an extra "n" of 1 replaces a
    // count of 4. A value that is no object adds nothing.
    for (const auto& [key, value] : extra_fields.items()) body[key] = value;
  }
  return send_json_image_request(url, api_key, std::move(body));
}

// Removes the reference files of an edit request however the request ends.
class TemporaryFiles {
 public:
  TemporaryFiles() = default;
  // Two copies would delete the same files, and the first to go would take them from the other.
  // Declaring these also rules out an implicit move.
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() {
    for (const fs::path& file : files_) {
      // The overload with an error code doesn't throw on a failed removal, which matters because
      // an exception leaving a destructor ends the program. A file that is already gone is no
      // problem either.
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
  void add(fs::path file) { files_.push_back(std::move(file)); }
  const std::vector<fs::path>& files() const { return files_; }

 private:
  std::vector<fs::path> files_;
};

// Builds the text part of an edit upload. The second attempt passes primary as false, which leaves
// out response_format and changes nothing else.
FormTextFields edit_text_fields(std::string_view model, const ImageGenerationRequest& inputs, bool primary) {
  FormTextFields fields{{"model", std::string(trim_text(model))},
                        {"prompt", inputs.prompt},
                        {"size", resolve_openai_official_image_size(inputs.aspect_ratio, inputs.size)},
                        {"n", std::to_string(inputs.count)}};
  if (primary && openai_supports_response_format(model, true)) fields.emplace_back("response_format", "b64_json");
  if (auto quality = map_quality_to_strict_openai(model, inputs.quality, true)) fields.emplace_back("quality", *quality);
  return fields;
}

Result<Json> run_edit_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                              std::string_view model, const ImageGenerationRequest& inputs) {
  // Must outlive both uploads, since the form fields hold only paths and the files are read when
  // sent. It also covers early returns: if the third reference fails, the first two are still
  // removed.
  TemporaryFiles references;
  for (const std::string& reference : inputs.reference_images) {
    // The endpoint is passed as the trusted source, so a reference image hosted on the user's own
    // local or private server can be fetched.
    auto file = materialize_transport_value_to_temp_file(reference, "image-ref", endpoint);
    if (!file) return fail(file.error());
    references.add(std::move(*file));
  }
  FormFileFields file_fields;
  // Each reference becomes another part under the same name "image", in the order of the request.
  for (const fs::path& file : references.files()) file_fields.emplace_back("image", file);
  const std::string url = normalize_endpoint(endpoint, "/images/edits");

  auto response = run_form_json(url, api_key, edit_text_fields(model, inputs, true), file_fields);
  if (!response) return fail(response.error());
  // Only a server error gets a second attempt, and only one. A 400 goes directly to the final
  // check, and a failed transfer has already returned above.
  if (response->status >= 500 && response->status <= 599) {
    log_image_http_body_preview("reference-fallback-primary", url, response->status, response->body, api_key);
    auto secondary = run_form_json(url, api_key, edit_text_fields(model, inputs, false), file_fields);
    if (!secondary) return fail(secondary.error());
    log_image_http_body_preview("reference-fallback-secondary", url, secondary->status, secondary->body, api_key);
    // The final check sees only the later answer: 500 then 200 succeeds, 500 then 400 is reported
    // as 400. The first status remains only in the log.
    response = std::move(secondary);
  }
  return ensure_successful_image_response(kEditOperation, url, *response, api_key);
}

// Logs a body that would not parse and turns it into the failure shown to the user. The caller
// passes the text with the API key already removed, because the preview goes into both.
Result<http_utils::CurlJsonResponse> invalid_form_json(std::string_view url, long status, std::string_view text,
                                                       std::string_view parser_message) {
  const std::string preview = body_preview(text);
  const std::string escaped = escape_line_breaks(preview);
  trace::write_stderr_line(fmt::format("[http][form-json] invalid_json method=POST url={} status={} raw_body={} error={}",
                                       url, status, escaped, parser_message));
  trace::append_debug_trace_global(fmt::format(
      "[image-http] invalid_json_for_response_body method=POST url={} status={} raw_body={} error={}", url, status,
      escaped, parser_message));
  trace::append_debug_trace_global(
      fmt::format("[http][form-json] invalid_json_message method=POST url={} status={} body={} error=Invalid JSON "
                  "response: {}",
                  url, status, preview, parser_message));
  return fail(fmt::format("上游返回了非 JSON 响应：status={} body={}", status, preview));
}

}  // namespace

Result<Json> run_openai_image_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                      std::string_view model, const ImageGenerationRequest& inputs) {
  const bool has_references = !inputs.reference_images.empty();
  const bool official = is_vantor_official_endpoint(endpoint);
  // References can travel inside the JSON body only if the request has them in that form and the
  // lowercased base URL doesn't contain the OpenAI host name.
  const bool references_in_json =
      has_references && inputs.has_json_images &&
      ascii_lower(http_utils::normalize_base_url(endpoint)).find(kOpenAiApiHost) == std::string::npos;
  // This choice comes before the mode is looked at, so a request that qualifies here never becomes
  // a form upload, even with mode "image-to-image".
  if (official || references_in_json) {
    auto extra_fields = build_compatible_image_extra_fields(inputs);
    if (!extra_fields) return fail(extra_fields.error());
    return run_compatible_request(normalize_image_generation_url(endpoint), api_key, model, inputs, *extra_fields);
  }
  const std::string_view mode = trim_text(inputs.generation_mode);
  // The edit upload needs both references and one of these two modes. With any other mode the
  // request falls through to plain generation, whose body carries no references.
  if (has_references && (mode == "image-to-image" || mode == "reference-guided")) {
    return run_edit_request(endpoint, api_key, model, inputs);
  }
  return run_generation_request(endpoint, api_key, model, inputs);
}

// The URL is used exactly as given, so the caller must supply the complete request address rather
// than a base endpoint.
Result<Json> run_openai_json_image_request(std::string_view url, const std::optional<std::string>& api_key,
                                           std::string_view model, const ImageGenerationRequest& request,
                                           const Json& extra_fields) {
  return run_compatible_request(url, api_key, model, request, extra_fields);
}

// Succeeds for any status as long as the body is empty or valid JSON, so callers must check the
// status themselves; run_edit_request depends on this to see a 5xx and try again. It fails on an
// unreadable file, a failed transfer or a body that isn't JSON.
Result<http_utils::CurlJsonResponse> run_form_json(std::string_view url, const std::optional<std::string>& api_key,
                                                   const FormTextFields& text_fields,
                                                   const FormFileFields& file_fields) {
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = url;
  request.follow_redirects = true;
  request.max_redirects = kFormMaxRedirects;
  // A redirect must not turn the upload into a request of another protocol.
  request.web_protocols_only = true;
  request.max_time_secs = kFormRequestTimeoutSecs;
  for (const auto& [name, value] : text_fields) {
    // The third member tells the two kinds apart: false sends the value itself as text, true
    // treats it as the path of a file to upload.
    request.form.push_back(http_utils::curl::FormField{name, value, false, {}});
  }
  for (const auto& [name, path] : file_fields) {
    // The whole file goes up; an unreadable one fails before anything is sent.
    if (::access(path.c_str(), R_OK) != 0) return fail(last_os_error());
    request.form.push_back(http_utils::curl::FormField{name, path.string(), true, infer_mime_type_from_path(path.string())});
  }
  if (auto key = non_blank_key(api_key)) request.headers.push_back("Authorization: Bearer " + *key);
  http_utils::curl::ExchangeResult exchange = http_utils::curl::perform_exchange(request);
  if (!exchange.ok()) return fail(exchange.error);

  // Invalid UTF-8 is replaced before parsing, and trimming makes a body of nothing but whitespace
  // count as empty, which then becomes an empty object.
  const std::string text(trim_text(utf8_lossy(exchange.body)));
  http_utils::CurlJsonResponse response;
  response.status = static_cast<std::uint16_t>(exchange.status);
  if (text.empty()) {
    response.body = Json::object();
  } else {
    auto parsed = parse_json_detailed(text);
    // Parsing comes before any look at the status. A 502 with an HTML page therefore ends here as
    // a non-JSON failure and doesn't reach the second edit attempt, while a 502 with an empty body
    // does.
    if (!parsed) return invalid_form_json(url, exchange.status, http_utils::without_key(text, api_key), parsed.error().text());
    response.body = std::move(*parsed);
  }
  // An error status is only traced here; the response is still returned as a success.
  if (response.status < 200 || response.status > 299) {
    trace::append_debug_trace_global(http_utils::http_error_debug_line(
        "http-form-json", "POST", url,
        http_utils::http_error_details_from_text(response.status, http_utils::without_key(text, api_key))));
  }
  return response;
}

// The last step of both request paths: hands back the JSON body for 200-299, otherwise logs the
// answer twice, as a body preview and as extracted details, and builds the error.
Result<Json> ensure_successful_image_response(std::string_view operation, std::string_view url,
                                              const http_utils::CurlJsonResponse& response,
                                              const std::optional<std::string>& api_key) {
  if (response.status >= 200 && response.status <= 299) return response.body;
  write_diagnostic(http_utils::without_key(
      fmt::format("[image-http] upstream_error_body_preview operation={} status={} url={} body={} ", operation,
                  response.status, http_utils::redact_url_key_param(url),
                  escape_line_breaks(body_preview(dump_compact(response.body)))),
      api_key));
  const http_utils::HttpErrorDetails details = http_utils::http_error_details_from_value(response.status, response.body);
  write_diagnostic(http_utils::without_key(
      fmt::format("{} operation={} url={}", http_utils::http_error_debug_line("image-http", "POST", url, details),
                  operation, http_utils::redact_url_key_param(url)),
      api_key));
  // For an edit, 404 is taken to mean that the service has no edit route, so the user is told to
  // switch the source or turn off reference images instead of getting the general error.
  if (operation == kEditOperation && response.status == 404) {
    return fail(fmt::format(
        "当前图片源不支持参考图生图：{} 返回 404。请切换到支持 /images/edits 的图片服务，或关闭参考图模式。", url));
  }
  const Error failure = http_utils::http_error("Image generation", details);
  // The upstream message may repeat the key that was sent, so it is stripped from the text before
  // the error leaves this function.
  return fail(Error(http_utils::without_key(failure.message(), api_key), failure));
}

// Records the answer of each attempt once the fallback has started, so the first one isn't lost
// when it is replaced. The operation is fixed because only the edit path calls this here.
void log_image_http_body_preview(std::string_view attempt, std::string_view url, std::uint16_t status,
                                 const Json& body, const std::optional<std::string>& api_key) {
  write_diagnostic(http_utils::without_key(
      fmt::format("[image-http] upstream_body_preview attempt={} operation={} method=POST status={} url={} body={}",
                  attempt, kEditOperation, status, http_utils::redact_url_key_param(url),
                  escape_line_breaks(body_preview(dump_compact(body)))),
      api_key));
}

}  // namespace vantor::media_generation
