#include "media_runtime/image_worker.h"

#include <mutex>

#include "media_runtime/image_artifacts.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

struct InstalledImageGenerator {
  std::mutex mutex;
  ImageAssetGenerator generator;
};

InstalledImageGenerator& installed_image_generator() {
  static InstalledImageGenerator installed;
  return installed;
}

// The body of one image job: the generator stores every image as it goes (artifact row,
// asset, catalogue); the worker then records the whole result and completes the job.
Result<void> generate_job_images(const state::AppHandle& app, const LoadedJob& job) {
  auto generator = image_asset_generator();
  if (!generator) return fail(generator.error());
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto generated = (*generator)(**state, image_generation_request(job), app, job);
  if (!generated) return fail(generated.error());

  Json assets = Json::array();
  for (const auto& asset : generated->assets) {
    auto value = generated_image_asset_json(asset);
    if (!value) return fail(value.error());
    assets.push_back(std::move(*value));
  }
  const auto count = static_cast<std::int64_t>(generated->assets.size());
  const Json progress = {{"completedImages", count}, {"expectedImages", count}};
  const Json result = {{"assets", std::move(assets)}, {"progress", progress}};
  auto completed = complete_job_under_lease(app, job, result, "Image generation completed", progress);
  if (!completed) return fail(completed.error());
  return {};
}

}  // namespace

void set_image_asset_generator(ImageAssetGenerator generator) {
  auto& installed = installed_image_generator();
  std::lock_guard lock(installed.mutex);
  installed.generator = std::move(generator);
}

Result<ImageAssetGenerator> image_asset_generator() {
  auto& installed = installed_image_generator();
  std::lock_guard lock(installed.mutex);
  if (!installed.generator) return fail(kImageGeneratorUnavailable);
  return installed.generator;
}

Json image_generation_request(const LoadedJob& job) {
  Json request = job.job.request_json;
  if (request.is_object()) {
    request["runtimeBypass"] = true;
    request["source"] = job.job.source;
  }
  return request;
}

void run_image_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots) {
  run_worker_frame(app, job, slots, "image-submit", [&](StageLease&) { return generate_job_images(app, job); });
}

}  // namespace vantor::media_runtime
