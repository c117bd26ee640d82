/*
 * Serves the voice channels: each request is read into a typed form, checked and handed to the
 * voice service or queued as a media job. Cloning and speech take one of three ways: run at once
 * when the request asks to bypass the runtime, queue and answer with the job, or queue and wait
 * for its completion. A direct run uses the typed request while a queued job is built from the
 * JSON payload, so a check that rewrites one has to rewrite the other as well. Channel names
 * outside this set are handed back as not handled.
 */
#include "commands/voice/voice_channel.h"

#include <string>
#include <string_view>

#include "base/payload.h"
#include "commands/caller_paths.h"
#include "commands/generation/generation_channel.h"
#include "media_runtime/job_control.h"
#include "media_runtime/submission.h"
#include "media_task_context/media_task_context.h"
#include "persistence/store_access.h"
#include "voice_service/clone_sample.h"
#include "voice_service/requests.h"
#include "voice_service/speech.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_clone.h"
#include "voice_service/voice_config.h"
#include "voice_service/voice_delete.h"
#include "voice_service/voice_list.h"

namespace vantor::commands::voice {

namespace {

constexpr std::string_view kCloneSampleOutsideWorkspace = "only voice samples inside the workspace can be cloned";

// Sent along with the finished speech, so that whoever reads the answer plays the joined audio and
// not one of its segments.
constexpr std::string_view kFinalAudioMessage =
    "Speech synthesis completed. Use finalAudio.previewUrl or finalAudio.path for playback; do not present segment "
    "files as the final output.";

// Gives nothing when the job is not an object or its `jobId` is not text; the callers decide
// whether that matters, as only waiting and the queued mark need an id.
std::optional<std::string> job_id_of(const Json& job) {
  if (!job.is_object()) return std::nullopt;
  auto found = job.find("jobId");
  if (found == job.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A missing key and a value that is no object both read as null, so the answer below can be put
// together without a check per field.
Json member_or_null(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? Json(nullptr) : *found;
}

// The artifact's own value under the key, else the asset's, else null.
Json artifact_or_asset(const Json& artifact, const Json& asset, std::string_view artifact_key,
                       std::string_view asset_key) {
  Json own = member_or_null(artifact, artifact_key);
  if (!own.is_null()) return own;
  return member_or_null(asset, asset_key);
}

bool has_kind(const Json& artifact, std::string_view kind) {
  return artifact.is_object() && artifact.contains("kind") && artifact["kind"].is_string() &&
         artifact["kind"].get<std::string>() == kind;
}

// The session's active media task may refuse the voice or the text; it is read under
// the store lock, and its refusal object becomes the error as compact JSON text.
Result<void> check_active_media_task(AppState& state, const voice_service::SpeechRequest& request) {
  media_task_context::VoiceSpeechCheck check;
  check.allow_script_mismatch = request.allow_script_mismatch;
  // The request's own session comes first, and the owner's session stands in when there is none.
  check.session_id = request.controls.session_id ? request.controls.session_id : request.controls.owner_session_id;
  check.voice_id = request.voice_id_key;
  check.input = request.input_key;
  if (request.segments) {
    // Made present even if no segment has text of its own, so the check can tell a segmented
    // request from a plain one.
    check.segment_texts.emplace();
    for (const voice_service::SpeechSegment& segment : *request.segments) {
      if (segment.controls.input) check.segment_texts->push_back(*segment.controls.input);
    }
  }
  auto verdict = persistence::with_store(state, [&](const store::AppStore& store) {
    return media_task_context::validate_voice_speech_payload(store, check);
  });
  // Two layers of failure: the outer one means the check itself could not be carried out, the
  // inner one that it ran and refused the speech.
  if (!verdict) return fail(verdict.error());
  if (!*verdict) return fail(dump_compact(verdict->error()));
  return {};
}

}  // namespace

// Returns the payload to queue. For a caller confined to the workspace, a sample path must resolve
// inside it or the clone is refused; other callers, and requests that name no sample path, get
// their payload back unchanged. The request is updated in step with the payload, so a direct run
// and a queued job use the same file.
Result<Json> confined_clone_payload(AppState& state, ChannelCaller caller, const Json& payload,
                                    voice_service::VoiceCloneRequest& request) {
  if (!caller_is_confined_to_workspace(caller)) return payload;
  auto named = voice_service::voice_clone_sample_path(state, request);
  if (!named) return fail(std::move(named.error()));
  if (!*named) return payload;
  auto inside = workspace_local_path(state, **named, kCloneSampleOutsideWorkspace);
  if (!inside) return fail(std::move(inside.error()));
  Json confined = payload;
  // A sample may be named under several keys. All of them are removed before the checked path is
  // set, so that no unchecked one is left for the job to read.
  for (std::string_view key : voice_service::kVoiceCloneSampleKeys) confined.erase(std::string(key));
  confined["samplePath"] = inside->string();
  request.sample_path = inside->string();
  request.queued_sample_path = request.sample_path;
  return confined;
}

// Expects the payload that confined_clone_payload returned, because the queued job is built from
// it and not from the request.
Result<Json> clone_voice_request(const state::AppHandle& app, AppState& state,
                                 const voice_service::VoiceCloneRequest& request, const Json& payload) {
  if (request.runtime_bypass) return voice_service::clone_voice(&app, state, request);
  auto job = media_runtime::submit_media_job(app, state, "voice_clone", media_runtime::read_media_job_submission(payload));
  if (!job) return fail(job.error());
  const auto job_id = job_id_of(*job);
  // The mark needs both an owner to put it on and a job id to point to, and is skipped when either
  // is missing.
  if (request.owner_id && job_id) {
    // The queued mark only tells the library what is under way; the job runs either way.
    (void)voice_service::patch_subject_voice_queued(state, *request.owner_id, *job_id, request);
  }
  // Without waiting, the job is returned as submitted, even if it has no id; from here on the id
  // is required, since the wait is keyed by it.
  if (!request.wait_for_completion) return job;
  if (!job_id) return fail("voice clone job did not return jobId");
  return media_runtime::await_media_job_completion(state, *job_id,
                                                   request.timeout_ms.value_or(kDefaultVoiceJobWaitMs));
}

Result<Json> speech_request(const state::AppHandle& app, AppState& state,
                            const voice_service::SpeechRequest& request, const Json& payload) {
  // Comes before the bypass, so that direct and queued speech are held to the active media task
  // alike.
  if (auto allowed = check_active_media_task(state, request); !allowed) return fail(allowed.error());
  if (request.runtime_bypass) return voice_service::synthesize_speech_inner(state, request, true, "tts");
  // A sequence takes at least two segments; a request with a single segment is queued as plain
  // "audio".
  const bool sequence = request.segments && request.segments->size() >= 2;
  auto job = media_runtime::submit_media_job(app, state, sequence ? "audio_sequence" : "audio",
                                             media_runtime::read_media_job_submission(payload));
  if (!job) return fail(job.error());
  if (!request.wait_for_completion) return job;
  const auto job_id = job_id_of(*job);
  if (!job_id) return fail("audio job did not return jobId");
  auto completion =
      media_runtime::await_media_job_completion(state, *job_id, request.timeout_ms.value_or(kDefaultVoiceJobWaitMs));
  if (!completion) return fail(completion.error());
  // Only a completion that was waited for is reshaped; a job answered at once has no artifacts to
  // pick from yet.
  return voice_completion_with_final_audio(*completion);
}

// Reduces a finished job to its one playable file. For two "audio_segment" artifacts followed by
// an "audio" one, `finalAudio` describes the third and `segmentCount` is 2. A completion without
// artifacts, or with none of kind "audio", is returned as it came.
Json voice_completion_with_final_audio(const Json& completion) {
  const Json* artifacts = completion.is_object() && completion.contains("artifacts") ? &completion["artifacts"] : nullptr;
  if (!artifacts || !artifacts->is_array() || artifacts->empty()) return completion;
  const Json* chosen = nullptr;
  // Searched from the back, so the last of several "audio" artifacts is taken.
  for (auto artifact = artifacts->rbegin(); artifact != artifacts->rend(); ++artifact) {
    if (has_kind(*artifact, "audio")) {
      chosen = &*artifact;
      break;
    }
  }
  if (!chosen) return completion;
  std::size_t segments = 0;
  for (const Json& artifact : *artifacts) {
    if (has_kind(artifact, "audio_segment")) ++segments;
  }

  const Json metadata = member_or_null(*chosen, "metadata");
  // The asset is either nested under `metadata.asset` or is the metadata itself; without metadata
  // it stays null, and the fields below then rest on the artifact alone.
  Json asset = nullptr;
  if (metadata.is_object() && metadata.contains("asset")) {
    asset = metadata["asset"];
  } else if (!metadata.is_null()) {
    asset = metadata;
  }
  // A field set on the artifact wins and the asset fills the gaps; one that both lack is null, so
  // the answer has the same keys every time.
  Json final_audio{{"artifactId", member_or_null(*chosen, "artifactId")},
                   {"asset", asset},
                   {"path", artifact_or_asset(*chosen, asset, "absolutePath", "absolutePath")},
                   {"relativePath", artifact_or_asset(*chosen, asset, "relativePath", "relativePath")},
                   {"previewUrl", artifact_or_asset(*chosen, asset, "previewUrl", "previewUrl")},
                   {"mimeType", artifact_or_asset(*chosen, asset, "mimeType", "mimeType")}};
  return Json{{"success", true},
              {"jobId", member_or_null(completion, "jobId")},
              {"status", member_or_null(completion, "status")},
              {"finalAudio", std::move(final_audio)},
              {"segmentCount", segments},
              {"message", kFinalAudioMessage}};
}

// Each branch reads its request first and answers with the reader's error if that fails, before
// the voice service or the job queue is reached.
ChannelOutcome handle_voice_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "voice:get" || channel == "voice:delete") {
    auto request = voice_service::read_voice_lookup_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    return ChannelOutcome::from(channel == "voice:get" ? voice_service::get_voice(state, *request)
                                                       : voice_service::delete_voice(state, *request));
  }
  if (channel == "voice:list") {
    auto request = voice_service::read_voice_list_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    return ChannelOutcome::from(voice_service::list_voices(state, *request));
  }
  if (channel == "voice:clone") {
    auto request = voice_service::read_voice_clone_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    // The same target rule as the queued voice jobs these become.
    if (auto checked = generation::check_voice_request_target(state, request->gateway, call.caller); !checked) {
      return ChannelOutcome::error(checked.error());
    }
    // Has to run before the clone starts, and its result replaces the payload from here on;
    // passing the original one would queue the path as the caller sent it.
    auto confined = confined_clone_payload(state, call.caller, payload, *request);
    if (!confined) return ChannelOutcome::error(confined.error());
    return ChannelOutcome::from(clone_voice_request(app, state, *request, *confined));
  }
  if (channel == "voice:speech") {
    auto request = voice_service::read_speech_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    if (auto checked = generation::check_voice_request_target(state, request->gateway, call.caller); !checked) {
      return ChannelOutcome::error(checked.error());
    }
    return ChannelOutcome::from(speech_request(app, state, *request, payload));
  }
  // Two channel names lead to the same binding and take the same request.
  if (channel == "voice:bind-asset" || channel == "assets:bind-voice") {
    auto request = voice_service::read_voice_bind_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    return ChannelOutcome::from(voice_service::bind_subject_voice(state, *request));
  }
  // Tells the caller that the channel belongs to another handler, which is different from an
  // error.
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::voice
