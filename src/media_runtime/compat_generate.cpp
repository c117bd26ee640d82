#include "media_runtime/compat_generate.h"

#include <string>

#include <nlohmann/json.hpp>

#include "media_runtime/job_control.h"
#include "media_runtime/submission.h"

namespace vantor::media_runtime {

Result<Json> compat_generate_and_wait(const state::AppHandle& app, AppState& state, std::string_view channel,
                                      MediaJobSubmission submission) {
  const bool video = channel == "video-gen:generate";
  if (submission.request.is_object()) {
    // A request that names no source is stored with the one it is settled to.
    if (!submission.names_source) {
      submission.source = media_job_source(submission);
      submission.request["source"] = *submission.source;
    }
    submission.request["waitForCompletion"] = true;
  }

  auto submitted = submit_media_job(app, state, video ? "video" : "image", std::move(submission));
  if (!submitted) return fail(submitted.error());
  auto job_id = submitted->is_object() ? submitted->find("jobId") : submitted->end();
  if (!submitted->is_object() || job_id == submitted->end() || !job_id->is_string()) {
    return fail("media runtime did not return job id");
  }
  const std::string id = job_id->get<std::string>();

  auto projection = await_media_job_completion(state, id, kDefaultMediaJobAwaitMs);
  if (!projection) return fail(projection.error());

  Json assets = Json::array();
  auto artifacts = projection->is_object() ? projection->find("artifacts") : projection->end();
  if (projection->is_object() && artifacts != projection->end() && artifacts->is_array()) {
    for (const Json& artifact : *artifacts) {
      if (artifact.is_object() && artifact.contains("metadata")) assets.push_back(artifact["metadata"]);
    }
  }
  return Json{{"assets", std::move(assets)},
              {"jobId", id},
              {"kind", video ? "generated-videos" : "generated-images"},
              {"status", "completed"},
              {"success", true}};
}

}  // namespace vantor::media_runtime
