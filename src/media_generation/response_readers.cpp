// src/media_generation/response_readers.cpp
#include "media_generation/response_readers.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"

namespace vantor::media_generation {
namespace {

// A trimmed http(s) address, else nothing.
std::optional<std::string> url_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
  return std::nullopt;
}

constexpr std::array<std::string_view, 20> kMediaUrlKeys{
    "url",         "image_url",   "imageUrl",     "video_url",   "videoUrl", "output_url", "outputUrl",
    "resource_url", "resourceUrl", "file_url",     "fileUrl",     "data",     "output",     "result",
    "results",     "images",      "videos",       "video",       "image",    "predictions"};

constexpr std::array<std::string_view, 8> kStatusUrlKeys{"status_url", "statusUrl", "polling_url", "pollingUrl",
                                                         "task_url",   "taskUrl",   "query_url",   "queryUrl"};

constexpr std::array<std::string_view, 3> kErrorKeys{"error", "errors", "error_details"};

constexpr std::array<std::string_view, 5> kBase64Keys{"b64_json", "base64", "image_base64", "imageBase64",
                                                      "bytesBase64Encoded"};

constexpr std::array<std::string_view, 7> kTaskIdKeys{"task_id", "taskId", "job_id", "jobId",
                                                      "request_id", "requestId", "id"};
constexpr std::array<std::string_view, 6> kTaskNestKeys{"task", "job", "request", "output", "result", "data"};

struct StatusCandidate {
  std::string_view pointer;
  std::string_view source;
};
constexpr std::array<StatusCandidate, 6> kStatusCandidates{{{"/task_status", "task_status"},
                                                            {"/status", "status"},
                                                            {"/data/task_status", "data.task_status"},
                                                            {"/data/status", "data.status"},
                                                            {"/output/task_status", "output.task_status"},
                                                            {"/output/status", "output.status"}}};

constexpr std::array<std::string_view, 8> kFailureCandidates{
    "/message", "/error", "/error_message", "/detail", "/output/message", "/output/code", "/data/message", "/data/error"};

// The value at a JSON pointer, or null when any step is missing or not an object.
const Json* at_pointer(const Json& value, std::string_view pointer) {
  const Json* current = &value;
  std::size_t start = 1;
  while (current && start <= pointer.size()) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    current = json_member(current, pointer.substr(start, end - start));
    start = end + 1;
  }
  return current;
}

std::optional<std::string_view> base64_in_data_image(const std::string& text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.size() < 11 || !trimmed.starts_with("data:image/")) return std::nullopt;
  // A view into the original string: the trimmed text lies inside it.
  const auto comma = trimmed.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return trimmed.substr(comma + 1);
}

// The first hit of `search` among the elements of an array, or among the members under
// `keys` of an object (each only when present), in order.
template <class Search>
auto first_hit_in(const Json& value, Search search) -> decltype(search(value)) {
  for (const Json& element : value) {
    if (auto found = search(element)) return found;
  }
  return std::nullopt;
}

template <class Search, std::size_t N>
auto first_hit_under(const Json& object, const std::array<std::string_view, N>& keys, Search search)
    -> decltype(search(object)) {
  for (std::string_view key : keys) {
    if (const Json* member = json_member(&object, key)) {
      if (auto found = search(*member)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extract_media_url(const Json& value) {
  if (value.is_string()) return url_text(value);
  if (value.is_array()) return first_hit_in(value, extract_media_url);
  if (!value.is_object()) return std::nullopt;
  if (auto url = first_hit_under(value, kMediaUrlKeys, extract_media_url)) return url;
  // The last-resort search of every member leaves out the status addresses: they say
  // where a task's state is asked, and a status page is never the media itself. Nor is
  // an error report: its links lead to help pages and consoles.
  for (const auto& [key, member] : value.items()) {
    if (std::find(kStatusUrlKeys.begin(), kStatusUrlKeys.end(), key) != kStatusUrlKeys.end()) continue;
    if (std::find(kErrorKeys.begin(), kErrorKeys.end(), key) != kErrorKeys.end()) continue;
    if (auto url = extract_media_url(member)) return url;
  }
  return std::nullopt;
}

std::optional<std::string> extract_status_url(const Json& value) {
  if (value.is_string()) return url_text(value);
  if (value.is_array()) return first_hit_in(value, extract_status_url);
  if (!value.is_object()) return std::nullopt;
  return first_hit_under(value, kStatusUrlKeys, extract_status_url);
}

std::optional<std::string_view> extract_media_base64(const Json& value) {
  if (value.is_string()) return base64_in_data_image(value.get_ref<const std::string&>());
  if (value.is_array()) return first_hit_in(value, extract_media_base64);
  if (!value.is_object()) return std::nullopt;
  // A raw "data" text counts only beside an image MIME type (Gemini's inline parts).
  if (const Json* data = json_member(&value, "data"); data && data->is_string()) {
    const Json* mime = json_member(&value, "mimeType");
    if (!mime) mime = json_member(&value, "mime_type");
    if (mime && mime->is_string() && mime->get_ref<const std::string&>().starts_with("image/")) {
      return std::string_view(data->get_ref<const std::string&>());
    }
  }
  if (const Json* inline_data = json_member(&value, "inlineData")) {
    if (auto found = extract_media_base64(*inline_data)) return found;
  } else if (const Json* inline_snake = json_member(&value, "inline_data")) {
    if (auto found = extract_media_base64(*inline_snake)) return found;
  }
  for (std::string_view key : kBase64Keys) {
    const Json* member = json_member(&value, key);
    if (member && member->is_string()) return std::string_view(member->get_ref<const std::string&>());
  }
  return first_hit_in(value, extract_media_base64);
}

std::optional<TaskIdDetails> extract_task_id_details(const Json& value) {
  if (value.is_array()) return first_hit_in(value, extract_task_id_details);
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : kTaskIdKeys) {
    const Json* member = json_member(&value, key);
    if (!member || !member->is_string()) continue;
    const std::string_view id = trim_text(member->get_ref<const std::string&>());
    if (id.empty() || id.starts_with("http://") || id.starts_with("https://")) continue;
    return TaskIdDetails{std::string(id), std::string(key)};
  }
  return first_hit_under(value, kTaskNestKeys, extract_task_id_details);
}

const Json& extract_first_media_result(const Json& value) {
  if (const Json* data = json_member(&value, "data"); data && data->is_array() && !data->empty()) {
    return data->front();
  }
  for (std::string_view key : {"result", "output", "predictions"}) {
    if (const Json* member = json_member(&value, key)) return *member;
  }
  return value;
}

std::string extract_video_generation_status(const Json& value) {
  for (const auto& candidate : kStatusCandidates) {
    const Json* member = at_pointer(value, candidate.pointer);
    if (!member) continue;
    if (!member->is_string()) return {};
    return ascii_lower(trim_text(member->get_ref<const std::string&>()));
  }
  return {};
}

std::optional<StatusDetails> extract_video_generation_status_details(const Json& value) {
  for (const auto& candidate : kStatusCandidates) {
    const Json* member = at_pointer(value, candidate.pointer);
    if (!member || !member->is_string()) continue;
    const std::string_view status = trim_text(member->get_ref<const std::string&>());
    if (status.empty()) continue;
    return StatusDetails{ascii_lower(status), std::string(candidate.source)};
  }
  return std::nullopt;
}

std::optional<std::string> extract_video_generation_failure_message(const Json& value) {
  for (std::string_view pointer : kFailureCandidates) {
    const Json* member = at_pointer(value, pointer);
    if (!member || !member->is_string()) continue;
    const std::string_view message = trim_text(member->get_ref<const std::string&>());
    if (message.empty()) return std::nullopt;
    return std::string(message);
  }
  return std::nullopt;
}

std::string summarize_json_body(const Json& value) {
  const std::string text = value.is_string() ? std::string(trim_text(value.get_ref<const std::string&>()))
                                             : dump_compact(value);
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return "<empty>";
  if (char_count(trimmed) <= 400) return std::string(trimmed);
  return std::string(take_chars(trimmed, 400)) + "...";
}

std::optional<DecodedDataUrl> decode_data_url(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.size() <= 4 || !trimmed.starts_with("data:")) return std::nullopt;
  const std::string_view rest = trimmed.substr(5);
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  std::string_view mime = header.substr(0, header.find(';'));
  DecodedDataUrl decoded;
  decoded.mime_type = is_blank(mime) ? "application/octet-stream" : std::string(mime);
  if (header.find(";base64") != std::string_view::npos) {
    auto bytes = http_utils::decode_base64_bytes(payload);
    if (!bytes) return std::nullopt;
    decoded.bytes = std::move(*bytes);
  } else {
    decoded.bytes = std::string(payload);
  }
  return decoded;
}

}  // namespace vantor::media_generation
