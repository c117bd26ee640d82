// tests/media_runtime/media_worker_world.h
//
// A job database with jobs leased to a worker stage, the media library installed, and
// the in-flight counters a worker returns its slot to.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "library/media_catalog.h"
#include "media_runtime/job_transition_world.h"
#include "media_runtime/runtime_slot.h"
#include "media_runtime/worker_frame.h"
#include "persistence/store_access.h"

namespace vantor::media_runtime::worker_world {

using transition_world::attempt_id_of;
using transition_world::JobSeed;

class MediaWorkerWorld : public transition_world::TransitionWorld {
 protected:
  MediaWorkerWorld() { library::install_media_library_access(); }

  // A job in "submitting" (or `status`) leased to `stage`'s worker for the usual time,
  // with the given request and provider model; returns the job as a worker receives it
  // and holds one in-flight slot of the stage for it.
  LoadedJob leased(const std::string& job_id, const std::string& kind, const std::string& stage, const Json& request,
                   std::optional<std::string> provider_model = std::nullopt, std::string status = "submitting") {
    seed(JobSeed{.job_id = job_id,
                 .kind = kind,
                 .status = status,
                 .lease_owner = worker_id_for_stage(stage),
                 .lease_expires_at = now_i64() + kStageLeaseMs});
    auto connection = db();
    SQLite::Statement update(*connection, "UPDATE media_jobs SET request_json = ?, provider_model = ? WHERE job_id = ?");
    update.bind(1, request.dump());
    if (provider_model) update.bind(2, *provider_model);
    update.bind(3, job_id);
    update.exec();
    (void)slots->with(
        [&](RuntimeSlots& held) {
          if (stage == "image-submit") ++held.image_submit_in_flight["default"];
          if (stage == "audio-submit") ++held.audio_submit_in_flight["default"];
        },
        "x");
    return load(job_id);
  }

  void set_job_status(const std::string& job_id, const std::string& status) {
    auto connection = db();
    SQLite::Statement update(*connection, "UPDATE media_jobs SET status = ? WHERE job_id = ?");
    update.bind(1, status);
    update.bind(2, job_id);
    update.exec();
  }

  bool slots_empty() {
    return slots
        ->with([](RuntimeSlots& held) { return held.image_submit_in_flight.empty() && held.audio_submit_in_flight.empty(); },
               "x")
        .value();
  }

  std::vector<store::MediaAssetRecord> store_assets() {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.media_assets; }).value();
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    for (const auto& line : recorder->payloads_of("generation:job-log")) lines.push_back(line.value("message", ""));
    return lines;
  }

  Json result_of(const std::string& job_id) { return Json::parse(job_column(job_id, "result_json")); }

  SharedRuntimeSlots slots = std::make_shared<Guarded<RuntimeSlots>>();
};

}  // namespace vantor::media_runtime::worker_world
