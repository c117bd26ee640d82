// src/media_runtime/video_artifacts.h
//
// The description of one finished video of a media job: the metadata of its job
// artifact, the entry of the job's result and the source of the media asset's id and
// title. Built from the job and the stored file's paths; reads and writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "media_runtime/job_records.h"

namespace vantor::media_runtime {

// How many characters of the prompt stand in for a missing title.
inline constexpr std::size_t kVideoTitleFromPromptChars = 24;

// The sixteen-key object: a fresh "media-<ms>" id (unique in this process), "source"
// "generated", the job's project, provider and model, the request's title (else the
// prompt's first 24 characters), prompt and aspect ratio, "mimeType" "video/mp4", the
// paths and URLs given, "exists" true and "updatedAt" now. Missing values are null.
Json create_video_artifact_metadata(const LoadedJob& job, std::string_view relative_path,
                                    std::string_view absolute_path, std::string_view preview_url,
                                    const std::optional<std::string>& thumbnail_url);

}  // namespace vantor::media_runtime
