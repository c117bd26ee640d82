// src/media_runtime/image_worker.h
//
// The image submit worker and the image generator it runs. The generator lives in the
// command layer above this one, so it is installed here at start-up; until then an
// image job fails with "image generator not available".
#pragma once

#include <functional>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

inline constexpr const char* kImageGeneratorUnavailable = "image generator not available";

// What the image generator hands back: the media assets of the images it stored, each
// already persisted with `persist_generated_image_artifact`, in its own order.
struct GeneratedImageAssets {
  std::vector<store::MediaAssetRecord> assets;
};

// Runs one image request (the job's request with "runtimeBypass" and "source" set) for
// the job given as context, storing each image as it goes; the error is the generator's
// own text.
using ImageAssetGenerator = std::function<Result<GeneratedImageAssets>(
    AppState& state, const Json& request, const state::AppHandle& app, const LoadedJob& job_context)>;

// Installs the generator (once at start-up; a later call replaces it, an empty function
// removes it).
void set_image_asset_generator(ImageAssetGenerator generator);

// The installed generator, or "image generator not available".
Result<ImageAssetGenerator> image_asset_generator();

// The generation request of a job: a copy of its request with "runtimeBypass" true and
// "source" the job's source when that is an object; any other value unchanged.
Json image_generation_request(const LoadedJob& job);

}  // namespace vantor::media_runtime
