#include "commands/media_jobs/media_jobs_channel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "commands/generation/generation_channel.h"
#include "commands/media_jobs/temp_upload.h"
#include "commands/media_jobs/video_retalk/source_preparation.h"
#include "commands/voice/voice_channel.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/job_control.h"
#include "media_runtime/job_requests.h"
#include "media_runtime/job_store.h"
#include "media_runtime/projections.h"
#include "media_runtime/runtime_slot.h"
#include "media_runtime/submission.h"
#include "media_runtime/summaries.h"
#include "state/app_state.h"

namespace vantor::commands::media_jobs {

namespace {

// The submit channels and the job kind each one queues.
struct SubmitChannel {
  std::string_view channel;
  std::string_view kind;
};
constexpr std::array kSubmitChannels = {
    SubmitChannel{"generation:submit-image", "image"},
    SubmitChannel{"generation:submit-video", "video"},
    SubmitChannel{"generation:submit-audio", "audio"},
    SubmitChannel{"generation:submit-voice-clone", "voice_clone"},
};

Result<Json> get_job(const AppState& state, std::string_view job_id) {
  auto db = media_runtime::open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  // The connection closes when `db` goes out of scope.
  return media_runtime::get_job_projection_with_connection(**db, job_id);
}

Json runtime_status(const AppState& state) {
  const bool ready = media_runtime::ensure_media_runtime_ready(state).has_value();
  auto running = media_runtime::generation_slot(state).with(
      [](const std::optional<media_runtime::MediaGenerationRuntime>& slot) { return slot.has_value(); },
      "media generation runtime lock is poisoned");
  return Json{{"runtimeReady", ready}, {"runtimeRunning", running.value_or(false)}, {"success", true}};
}

// Why no job can have this id, or nothing. Job ids are short printable text; a wait is
// refused before it looks for one it could never find.
std::optional<std::string> awaited_job_id_error(std::string_view job_id) {
  constexpr std::size_t kLongestJobId = 256;
  if (job_id.size() > kLongestJobId) {
    return "generation:await-job jobId is too long (at most " + std::to_string(kLongestJobId) + " bytes)";
  }
  for (char c : job_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::string("generation:await-job jobId holds control characters");
  }
  return std::nullopt;
}

// The channels that name one job.
constexpr std::array<std::string_view, 6> kJobChannels = {
    "generation:get-job",    "generation:get-job-artifacts", "generation:cancel-job",
    "generation:delete-job", "generation:retry-job",         "generation:await-job",
};

// The others, besides the submits.
constexpr std::array<std::string_view, 5> kOtherChannels = {
    "generation:list-jobs", "generation:list-job-summaries", "generation:get-runtime-status",
    "generation:upload-temp-file", "generation:prepare-video-retalk-source",
};

bool needs_job_id(std::string_view channel) {
  for (std::string_view name : kJobChannels) {
    if (name == channel) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> media_jobs_channel_names() {
  std::vector<std::string_view> names;
  for (const SubmitChannel& submit : kSubmitChannels) names.push_back(submit.channel);
  names.insert(names.end(), kOtherChannels.begin(), kOtherChannels.end());
  names.insert(names.end(), kJobChannels.begin(), kJobChannels.end());
  return names;
}

ChannelOutcome handle_media_jobs_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string_view channel = call.channel;
  const Json& payload = call.payload;
  if (!channel.starts_with("generation:")) return ChannelOutcome::not_mine();
  // Only a listed name is served, so the list is every channel of this area.
  const auto names = media_jobs_channel_names();
  if (std::find(names.begin(), names.end(), channel) == names.end()) return ChannelOutcome::not_mine();

  for (const SubmitChannel& submit : kSubmitChannels) {
    if (submit.channel == channel) {
      if (submit.kind == "image" || submit.kind == "video") {
        const auto kind = submit.kind == "image" ? media_generation::GenerationEndpointKind::image
                                                 : media_generation::GenerationEndpointKind::video;
        if (auto checked = generation::check_generation_request_target(state, payload, kind, call.caller); !checked) {
          return ChannelOutcome::error(checked.error());
        }
      } else if (submit.kind == "voice_clone") {
        auto request = voice_service::read_voice_clone_request(payload);
        if (!request) return ChannelOutcome::error(request.error());
        if (auto checked = generation::check_voice_request_target(state, request->gateway, call.caller); !checked) {
          return ChannelOutcome::error(checked.error());
        }
        auto confined = voice::confined_clone_payload(state, call.caller, payload, *request);
        if (!confined) return ChannelOutcome::error(confined.error());
        return ChannelOutcome::from(media_runtime::submit_media_job(
            app, state, submit.kind, media_runtime::read_media_job_submission(*confined)));
      } else {
        auto request = voice_service::read_speech_request(payload);
        if (!request) return ChannelOutcome::error(request.error());
        if (auto checked = generation::check_voice_request_target(state, request->gateway, call.caller); !checked) {
          return ChannelOutcome::error(checked.error());
        }
      }
      return ChannelOutcome::from(media_runtime::submit_media_job(
          app, state, submit.kind, media_runtime::read_media_job_submission(payload)));
    }
  }
  if (channel == "generation:list-jobs" || channel == "generation:list-job-summaries") {
    const bool summaries = channel == "generation:list-job-summaries";
    auto request = media_runtime::read_media_job_list_request(
        payload, summaries ? media_runtime::MediaJobListKind::summaries : media_runtime::MediaJobListKind::jobs);
    if (!request) return ChannelOutcome::error(request.error());
    return ChannelOutcome::from(summaries ? media_runtime::list_media_job_summaries(state, *request)
                                          : media_runtime::list_media_jobs(state, *request));
  }
  if (channel == "generation:get-runtime-status") return ChannelOutcome::value(runtime_status(state));
  if (channel == "generation:upload-temp-file") return ChannelOutcome::from(upload_official_temp_file(state, payload, call.caller));
  if (channel == "generation:prepare-video-retalk-source") {
    return ChannelOutcome::from(video_retalk::prepare_source(app, state, payload, call.caller));
  }
  if (!needs_job_id(channel)) return ChannelOutcome::not_mine();

  auto request = media_runtime::read_media_job_request(payload);
  if (!request) return ChannelOutcome::error(request.error());
  const std::optional<std::string>& job_id = request->job_id;
  if (!job_id) return ChannelOutcome::error(std::string(channel) + " requires jobId");

  if (channel == "generation:get-job") return ChannelOutcome::from(get_job(state, *job_id));
  if (channel == "generation:get-job-artifacts") {
    return ChannelOutcome::from(media_runtime::get_media_job_artifacts(state, *job_id));
  }
  if (channel == "generation:cancel-job") return ChannelOutcome::from(media_runtime::cancel_media_job(app, state, *job_id));
  if (channel == "generation:delete-job") return ChannelOutcome::from(media_runtime::delete_media_job(app, state, *job_id));
  if (channel == "generation:retry-job") return ChannelOutcome::from(media_runtime::retry_media_job(app, state, *job_id));
  if (auto refused = awaited_job_id_error(*job_id)) return ChannelOutcome::error(std::move(*refused));
  return ChannelOutcome::from(media_runtime::await_media_job_completion(state, *job_id, request->timeout_ms.value_or(media_runtime::kDefaultMediaJobAwaitMs)));
}

}  // namespace vantor::commands::media_jobs
