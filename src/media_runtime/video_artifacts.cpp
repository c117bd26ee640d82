// src/media_runtime/video_artifacts.cpp
#include "media_runtime/video_artifacts.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::media_runtime {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The request's member when it is a string, else nothing (a request that is no object
// has none).
const std::string* request_string(const Json& request, std::string_view key) {
  if (!request.is_object()) return nullptr;
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Json create_video_artifact_metadata(const LoadedJob& job, std::string_view relative_path,
                                    std::string_view absolute_path, std::string_view preview_url,
                                    const std::optional<std::string>& thumbnail_url) {
  const Json& request = job.job.request_json;
  const std::string* prompt = request_string(request, "prompt");
  Json title = nullptr;
  if (const std::string* given = request_string(request, "title")) {
    title = *given;
  } else if (prompt) {
    title = std::string(take_chars(*prompt, kVideoTitleFromPromptChars));
  }
  Json aspect_ratio = nullptr;
  if (request.is_object()) {
    if (auto found = request.find("aspectRatio"); found != request.end()) aspect_ratio = *found;
  }
  // The id comes from the process's unique millisecond source, so two videos stored in
  // one millisecond never share an asset id.
  return Json{{"id", make_id("media")},
              {"source", "generated"},
              {"projectId", text_or_null(job.job.project_id)},
              {"title", std::move(title)},
              {"prompt", prompt ? Json(*prompt) : Json(nullptr)},
              {"provider", job.job.provider_key.empty() ? Json(nullptr) : Json(job.job.provider_key)},
              {"providerTemplate", nullptr},
              {"model", text_or_null(job.job.provider_model)},
              {"aspectRatio", std::move(aspect_ratio)},
              {"mimeType", "video/mp4"},
              {"relativePath", std::string(relative_path)},
              {"absolutePath", std::string(absolute_path)},
              {"previewUrl", std::string(preview_url)},
              {"thumbnailUrl", text_or_null(thumbnail_url)},
              {"exists", true},
              {"updatedAt", now_iso()}};
}

}  // namespace vantor::media_runtime
