// src/media_generation/dashscope_images.cpp
#include "media_generation/dashscope_images.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "http_utils/url_encoding.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_options.h"
#include "media_generation/media_transfer.h"
#include "media_generation/openai_images.h"

namespace vantor::media_generation {
namespace {

using http_utils::text::contains;

// Turns one image request into a series of POST attempts and returns the first outcome that
// counts. The request is read once into a shared input record, from which the URL list and then
// the bodies for each URL are derived, and two nested loops send them in order. Any HTTP answer
// stops the loops, so the order of URLs and bodies decides which service is used. An answer that
// names a task is polled on the base of the URL that gave it. Body shapes are picked by substrings
// of these paths, so a path added to the URL list also needs a matching branch in request_bodies.
constexpr std::string_view kImageGenerationPath = "/api/v1/services/aigc/image-generation/generation";
constexpr std::string_view kMultimodalGenerationPath = "/api/v1/services/aigc/multimodal-generation/generation";
constexpr std::string_view kImage2ImagePath = "/api/v1/services/aigc/image2image/image-synthesis";
constexpr std::string_view kText2ImagePath = "/api/v1/services/aigc/text2image/image-synthesis";
// Excess references are dropped from the end of the list, so the request's order decides which
// ones are sent. The multimodal body uses neither cap and sends the whole list.
constexpr std::size_t kImage2ImageReferences = 2;
constexpr std::size_t kImageGenerationReferences = 4;

// Stems, matched as substrings of a lower-cased status, so they must stay lower case: "cancel"
// covers both "CANCELED" and "CANCELLED".
constexpr std::array<std::string_view, 3> kFailureWords{"fail", "cancel", "error"};
// Both "succeed" and "success" are needed, because "successful" does not contain "succeed".
constexpr std::array<std::string_view, 4> kSuccessWords{"succeed", "success", "done", "finish"};

// The search restarts at the beginning after each erase, so a match formed by joining the two
// sides goes too: removing "/v1" from "/v/v11" leaves "/v1", then nothing. The part must not be
// empty, since an empty one is found forever.
void remove_all(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
}

// Scheme, "://", host and port of an absolute URL. The port stays: a service on a
// non-default port answers its tasks on that same port.
std::string service_origin(const boost::urls::url_view& url) {
  std::string origin = std::string(url.scheme()) + "://" + std::string(url.encoded_host());
  if (url.has_port()) origin += ":" + std::string(url.port());
  return origin;
}

// Filled once by read_dashscope_inputs and only read afterwards, so every candidate URL and body
// works from the same normalized values.
struct DashScopeInputs {
  std::vector<std::string> references;  // remote-readable, at most four
  std::int64_t count = 1;
  std::string prompt;
  std::string size;
  bool reference_mode = false;
  bool wan26 = false;
};

// The first reference that cannot be normalized fails the whole request before anything is sent.
Result<DashScopeInputs> read_dashscope_inputs(std::string_view model, const ImageGenerationRequest& request) {
  DashScopeInputs inputs;
  const std::string& mode = request.generation_mode;
  for (const std::string& reference : request.reference_images) {
    auto remote = normalize_media_value_for_remote(reference);
    if (!remote) return fail(remote.error());
    inputs.references.push_back(std::move(*remote));
  }
  inputs.count = request.count;
  inputs.prompt = request.prompt;
  inputs.size = map_size_to_dashscope(request.size, request.aspect_ratio);
  // The mode alone can switch this on with no references present. It only affects which URLs are
  // tried; request_bodies looks at the reference list itself.
  inputs.reference_mode = !inputs.references.empty() || mode == "reference-guided" || mode == "image-to-image";
  // Trimming and lower-casing serve this test only; the body carries the model name as the caller
  // gave it.
  inputs.wan26 = contains(ascii_lower(trim_text(model)), "wan2.6");
  return inputs;
}

// The endpoint is used in two forms: normalized but with its path kept, to recognize a configured
// service URL, and reduced to the API base, to which the known paths are appended.
std::vector<std::string> candidate_urls(std::string_view endpoint, const DashScopeInputs& inputs) {
  const std::string base = http_utils::normalize_base_url(endpoint);
  const std::string api_base = normalize_dashscope_base_endpoint(endpoint);
  std::vector<std::string> urls;
  // Keeps the first position of a duplicate, so a configured service URL that the path list builds
  // again is not sent twice.
  const auto add = [&urls](std::string url) {
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
  };
  // A full service URL the user configured goes first.
  if (contains(base, "/services/aigc/")) add(base);
  std::vector<std::string_view> paths;
  // The text2image path is left out for these models, and image2image comes last and only in
  // reference mode.
  if (inputs.wan26) {
    paths = {kImageGenerationPath, kMultimodalGenerationPath};
    if (inputs.reference_mode) paths.push_back(kImage2ImagePath);
  } else if (inputs.reference_mode) {
    paths = {kImageGenerationPath, kImage2ImagePath, kMultimodalGenerationPath, kText2ImagePath};
  } else {
    paths = {kImageGenerationPath, kText2ImagePath, kMultimodalGenerationPath};
  }
  for (std::string_view path : paths) add(normalize_endpoint(api_base, path));
  return urls;
}

// The bodies of one candidate URL, in the order they are tried.
std::vector<Json> request_bodies(std::string_view model, std::string_view url, const DashScopeInputs& inputs) {
  const std::vector<std::string>& references = inputs.references;
  // The clamp keeps the end iterator inside the vector: with one reference and a limit of four,
  // the one is returned.
  const auto first = [&references](std::size_t limit) {
    return std::vector<std::string>(references.begin(), references.begin() + std::min(limit, references.size()));
  };
  const auto body = [model](Json input, Json parameters) {
    return Json{{"input", std::move(input)}, {"model", std::string(model)}, {"parameters", std::move(parameters)}};
  };
  // The branches test the URL rather than the mode, so a configured full service URL also gets the
  // body of its service. A URL matching none of them gets the multimodal bodies at the end.
  if (contains(url, "/text2image/")) {
    return {body({{"prompt", inputs.prompt}}, {{"n", inputs.count}, {"size", inputs.size}})};
  }
  if (contains(url, "/image2image/")) {
    return {body({{"images", first(kImage2ImageReferences)}, {"prompt", inputs.prompt}},
                 {{"n", inputs.count}, {"size", inputs.size}})};
  }
  if (contains(url, "/image-generation/")) {
    // The text comes before the images here, while the multimodal body below puts the images
    // first.
    Json content = Json::array({{{"text", inputs.prompt}}});
    for (const std::string& reference : first(kImageGenerationReferences)) content.push_back({{"image", reference}});
    // The count moves between two fields. For a count of 3 without references, interleaving is on,
    // max_images is 3 and n is null; with a reference, interleaving is off, max_images is null and
    // n is 3. The unused field is sent as an explicit null, not omitted.
    const bool without_references = references.empty();
    Json parameters = {{"enable_interleave", without_references},
                       {"max_images", without_references ? Json(inputs.count) : Json(nullptr)},
                       {"n", without_references ? Json(nullptr) : Json(inputs.count)},
                       {"size", inputs.size}};
    Json message = {{"content", std::move(content)}, {"role", "user"}};
    return {body({{"messages", Json::array({std::move(message)})}}, std::move(parameters))};
  }
  Json content = Json::array();
  for (const std::string& reference : references) content.push_back({{"image", reference}});
  content.push_back({{"text", inputs.prompt}});
  Json message = {{"content", std::move(content)}, {"role", "user"}};
  const Json input = {{"messages", Json::array({std::move(message)})}};
  // The interleaved variant carries no n. It is sent only if the first body got no answer at all,
  // because an error status already ends the search.
  return {body(input, {{"enable_interleave", false}, {"n", inputs.count}, {"size", inputs.size}}),
          body(input, {{"enable_interleave", true}, {"size", inputs.size}})};
}

// The task id: "/output/task_id" when present, else "task_id"; only a string counts.
std::optional<std::string> dashscope_task_id(const Json& answer) {
  const Json* id = json_member(json_member(&answer, "output"), "task_id");
  // Only a missing id falls back to the top level. An output id that is the number 7 hides a
  // top-level string, and the answer is then treated as having no task.
  if (!id) id = json_member(&answer, "task_id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A member of the answer's "output" object, or a top-level one.
struct TaskMember {
  bool in_output;
  std::string_view key;
};

// The first present of the members; its text when it is a string, else empty.
std::string first_present_text(const Json& answer, std::initializer_list<TaskMember> members) {
  // Presence decides, not content: a non-string member ends the search with empty text instead of
  // giving way to the next candidate. An empty status matches no word list, so polling goes on.
  for (const TaskMember& candidate : members) {
    const Json* member = json_member(candidate.in_output ? json_member(&answer, "output") : &answer, candidate.key);
    if (!member) continue;
    return member->is_string() ? member->get<std::string>() : std::string();
  }
  return {};
}

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [text](std::string_view word) { return contains(text, word); });
}

// The task URL is built from the URL that accepted the request, with the id percent-encoded so
// that its characters cannot alter the path.
Result<Json> wait_for_task(std::string_view answered_url, const std::string& task_id,
                           const std::optional<std::string>& api_key, const DashScopeTaskWait& wait) {
  const std::string task_url = normalize_endpoint(normalize_dashscope_base_endpoint(answered_url),
                                                  "/api/v1/tasks/" + http_utils::percent_encode_url_component(task_id));
  // The pause comes before the query, so even a task that is already finished costs one pause.
  // With max_queries at zero or below, nothing is queried and the timeout is returned at once.
  for (int query = 0; query < wait.max_queries; ++query) {
    std::this_thread::sleep_for(wait.pause);
    auto response = http_utils::run_curl_json_response_attempt("GET", task_url, api_key, {}, std::nullopt,
                                                               std::nullopt, true, true);
    // A query that failed in transport only uses up its turn.
    if (!response) continue;
    const Json& answer = response->body;
    const std::string status = ascii_lower(first_present_text(answer, {{true, "task_status"}, {true, "status"}, {false, "status"}}));
    // A status holding both kinds of word counts as failed.
    if (holds_any(status, kFailureWords)) {
      const std::string message(trim_text(first_present_text(answer, {{true, "message"}, {true, "code"}, {false, "message"}})));
      if (message.empty()) return fail("DashScope task failed");
      // The text comes from the service, so it passes through without_key before reaching the
      // caller.
      return fail(http_utils::without_key(fmt::format("DashScope task failed: {}", message), api_key));
    }
    // Any other status, such as "running", falls through to the next query. The HTTP status is not
    // consulted here.
    if (holds_any(status, kSuccessWords)) return std::move(response->body);
  }
  // The figure counts pauses only, not time spent in requests: the defaults give 300 * 2000 =
  // 600000ms.
  return fail(fmt::format("DashScope task timeout after {}ms",
                          static_cast<std::int64_t>(wait.max_queries) * wait.pause.count()));
}

}  // namespace

std::string normalize_dashscope_base_endpoint(std::string_view endpoint) {
  std::string base = http_utils::normalize_base_url(endpoint);
  if (base.empty()) return base;
  // The parsed view points into the buffer of base, so base must not be modified while it is in
  // use. The remove_all calls below run only when parsing failed.
  auto parsed = boost::urls::parse_uri(base);
  if (contains(base, "/services/aigc/") || contains(base, "/api/v1/tasks/")) {
    if (!parsed) return base;
    // Everything after the origin is dropped, including a path prefix ahead of the service path;
    // the marker cut further down keeps such a prefix.
    return service_origin(*parsed);
  }
  if (!parsed) {
    // Longer markers go first. Removing "/v1" at the start would leave "/compatible-mode" or
    // "/api" behind.
    remove_all(base, "/compatible-mode/v1");
    remove_all(base, "/api/v1");
    remove_all(base, "/v1");
    return base;
  }
  // The URL rebuilt from its origin and its path, so query and fragment are gone.
  std::string path(parsed->encoded_path());
  while (path.ends_with('/')) path.pop_back();
  // npos is the largest size_t, so a marker that is not found never lowers the minimum. The
  // earliest match wins whatever the list order: "/proxy/api/v1/x" has "/api/v1" at 6 and "/v1" at
  // 10, and is cut to "/proxy".
  std::size_t cut = std::string::npos;
  for (std::string_view marker : {"/compatible-mode/", "/api/v1/services/", "/api/v1/tasks/", "/api/v1", "/v1"}) {
    cut = std::min(cut, path.find(marker));
  }
  if (cut != std::string::npos) path.resize(cut);
  return http_utils::normalize_base_url(std::string(parsed->encoded_origin()) + path);
}

Result<Json> run_dashscope_image_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                         std::string_view model, const ImageGenerationRequest& request,
                                         const DashScopeTaskWait& wait) {
  auto inputs = read_dashscope_inputs(model, request);
  if (!inputs) return fail(inputs.error());
  for (const std::string& url : candidate_urls(endpoint, *inputs)) {
    // Bodies are taken by mutable reference so that each can be moved into its single request.
    for (Json& body : request_bodies(model, url, *inputs)) {
      auto response = http_utils::run_curl_json_response_attempt("POST", url, api_key, {}, std::move(body),
                                                                 std::nullopt, true, true);
      // A transport failure moves on to the next body or URL; any answer ends the search.
      if (!response) continue;
      // An error status ends it with DashScope's own code and message: its body is no
      // result, whatever it holds.
      if (response->status < 200 || response->status > 299) {
        const Error failure = http_utils::http_error(
            "DashScope image generation", http_utils::http_error_details_from_value(response->status, response->body));
        return fail(Error(http_utils::without_key(failure.message(), api_key), failure));
      }
      const auto task_id = dashscope_task_id(response->body);
      if (!task_id) return std::move(response->body);
      // From here the outcome is final: a failed or timed-out task does not return to the
      // remaining candidates.
      return wait_for_task(url, *task_id, api_key, wait);
    }
  }
  // Reached only when every attempt failed in transport; the separate transport errors are not
  // reported.
  return fail("DashScope image generation failed");
}

}  // namespace vantor::media_generation
