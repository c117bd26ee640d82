// src/commands/generation/image_generation.h
//
// Turning one image request into image files under the media folder and one media
// record per image: a plain request of 1 to 4 images made one after the other, or an
// approved plan of two or more items made in waves of at most four blocking-pool tasks.
// Files only: storing the records is the caller's business. Blocking; never call it
// from a thread of the asynchronous run time, as a planned batch waits for its tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/generation/generated_images.h"
#include "commands/generation/image_plan_prompt.h"
#include "media_generation/generation_settings.h"
#include "media_runtime/image_worker.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::generation {

// The answer of one image request.
struct ImageGenerationExecutionResult {
  std::vector<store::MediaAssetRecord> assets;  // one per image, plain order or plan order
  std::optional<std::string> title;
  std::optional<std::string> prompt;  // "compiledPrompt", else "prompt"
  std::optional<std::string> project_id;
  bool used_configured_endpoint = false;  // false only when no image route was found
};

// The media job an image request runs for, given only by the image submit worker: each
// finished image is reported to it at once.
struct ImageGenerationOwningJob {
  const state::AppHandle& app;
  const media_runtime::LoadedJob& job;
};

// The request values read once per call (trimmed; blank counts as absent). `request`
// holds them as an image record carries them, `title` being the request's own title.
struct ImageRequestFields {
  GeneratedImageFields request;
  std::string generation_mode = "text-to-image";  // for log lines only
  std::size_t reference_count = 0;                // for log lines only
};

ImageRequestFields read_image_request_fields(const Json& payload);

// What every task of a planned batch carries besides its item.
struct PlannedImageItemContext {
  std::int64_t batch_start_ms = 0;  // names every file of the batch
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
  std::string provider;
  std::string provider_template;
  // The request's values, with the model, provider and template sent; `title` is the
  // request's title.
  GeneratedImageFields request;
  bool allow_placeholder_fallback = false;
};

// Generates every image of the request. With an owning job every finished image is
// reported to it, and a failed report ends the call. Every failure ends the whole call
// with its text; files already written stay on disk.
Result<ImageGenerationExecutionResult> generate_image_assets(AppState& state, const Json& payload,
                                                             const ImageGenerationOwningJob* owning_job = nullptr);

// The image submit worker's generator (installed at start-up): generate_image_assets
// with the job as owning job.
Result<media_runtime::GeneratedImageAssets> generate_job_image_assets(AppState& state, const Json& request,
                                                                      const state::AppHandle& app,
                                                                      const media_runtime::LoadedJob& job);

// The planned batch of two or more compiled items; records in plan order.
Result<std::vector<store::MediaAssetRecord>> generate_planned_image_batch(
    AppState& state, const Json& payload, const std::vector<PlannedImageGenerationItem>& items,
    const ImageRequestFields& fields, const std::optional<media_generation::ImageGenerationSettings>& route,
    const std::filesystem::path& media_root, bool allow_placeholder_fallback,
    const ImageGenerationOwningJob* owning_job);

// One item of a planned batch at `position` (0-based) of `total`: one provider request
// with "count" 1 and without the plan keys, its image written, its record built.
Result<std::pair<std::size_t, store::MediaAssetRecord>> execute_planned_image_generation_item(
    const Json& payload, const std::filesystem::path& media_root, std::size_t position, std::size_t total,
    const PlannedImageGenerationItem& item, const PlannedImageItemContext& context);

// The image node of a provider answer: the first element of a non-empty "data" array,
// else "result", else "output", else "predictions", else the whole answer.
const Json& image_node_of_answer(const Json& answer);

}  // namespace vantor::commands::generation
