#include "media_runtime/audio_sequence_worker.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "media_runtime/audio_sequence_files.h"
#include "media_runtime/audio_sequence_merge.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/sequence_leftovers.h"
#include "media_runtime/sequence_progress.h"
#include "media_runtime/speech_worker.h"
#include "media_runtime/submission.h"
#include "media_runtime/transitions.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "store/media_asset_records.h"
#include "voice_service/speech.h"
#include "voice_service/speech_sequence.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAudioSequenceStage = "audio-sequence-submit";
constexpr std::size_t kAudioSequenceInputPreviewChars = 120;

// A pause in seconds rounded to whole milliseconds; 0 for none, an error above the limit.
Result<double> audio_segment_pause(const std::optional<double>& seconds) {
  if (!seconds || !(*seconds > 0)) return 0.0;
  if (*seconds > kAudioSequenceMaxPauseSeconds) return fail("audio sequence boundary pause must be <= 10 seconds");
  return std::round(*seconds * 1000.0) / 1000.0;
}

template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The worker body; the frame turns its error into a retry or a dead letter.
Result<void> run_audio_sequence_body(const state::AppHandle& app, const LoadedJob& job) {
  auto state_found = state_of(app);
  if (!state_found) return fail(state_found.error());
  AppState& state = **state_found;
  auto request = speech_job_request(job);
  if (!request) return fail(request.error());
  const std::string& job_id = job.job.job_id;

  if (auto removed = remove_existing_audio_sequence_artifacts(state, job); !removed) return removed;
  auto segments = voice_service::speech_sequence_segments(*request);
  if (!segments) return fail(segments.error());
  const std::size_t total = segments->size();
  const std::string format = resolve_audio_sequence_format(job.job.request_json);

  std::string sequence_text;
  for (const voice_service::SpeechSegment& segment : *segments) {
    if (!sequence_text.empty()) sequence_text += '\n';
    sequence_text += *segment.controls.input;
  }

  Json entries = Json::array();
  std::vector<fs::path> join_list;
  join_list.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t number = i + 1;
    auto cancelled = finish_if_cancel_requested(app, job);
    if (!cancelled) return fail(cancelled.error());
    if (*cancelled) return {};

    const voice_service::SpeechSegment& segment = (*segments)[i];
    auto spoken_request = voice_service::speech_sequence_segment_request(*request, segment, i);
    if (!spoken_request) return fail(spoken_request.error());
    const voice_service::SpeechControls& controls = spoken_request->controls;
    auto spoken = voice_service::synthesize_speech_inner(state, *spoken_request, false, "tts.segment");
    if (!spoken) return fail(spoken.error());
    const auto speech_path = sequence_text_member(*spoken, "path");
    if (!speech_path) return fail("voice.speech segment did not return path");
    auto pause_before = audio_segment_pause(segment.pause_before_seconds);
    if (!pause_before) return fail(pause_before.error());
    auto pause_after = audio_segment_pause(segment.pause_after_seconds);
    if (!pause_after) return fail(pause_after.error());

    const Json asset = sequence_member_or_null(*spoken, "asset");
    const std::string input = controls.input.value_or("");
    Json metadata = {{"segmentIndex", i},
                     {"segmentNumber", number},
                     {"inputPreview", std::string(take_chars(input, kAudioSequenceInputPreviewChars))},
                     {"speed", value_or_null(controls.speed)},
                     {"pitch", value_or_null(controls.pitch)},
                     {"emotion", value_or_null(controls.emotion)},
                     {"pauseBeforeSeconds", *pause_before},
                     {"pauseAfterSeconds", *pause_after},
                     {"asset", asset}};

    // The silences come before the rows, so a failed silence leaves no row for a
    // segment that is not in the join list. They take the speech's own stream shape.
    AudioStreamShape shape;
    if (*pause_before > 0 || *pause_after > 0) shape = probe_audio_stream_shape(app, *speech_path);
    if (*pause_before > 0) {
      auto silence = create_audio_sequence_silence_file(app, state, job_id, format, *pause_before,
                                                        fmt::format("segment-{}-before", number), shape);
      if (!silence) return fail(silence.error());
      join_list.push_back(std::move(*silence));
    }
    join_list.emplace_back(*speech_path);
    if (*pause_after > 0) {
      auto silence = create_audio_sequence_silence_file(app, state, job_id, format, *pause_after,
                                                        fmt::format("segment-{}-after", number), shape);
      if (!silence) return fail(silence.error());
      join_list.push_back(std::move(*silence));
    }

    auto relative_path = sequence_text_member(*spoken, "relativePath");
    if (!relative_path) relative_path = sequence_text_member(asset, "relativePath");
    entries.push_back({{"index", i},
                       {"path", *speech_path},
                       {"relativePath", sequence_member_or_null(*spoken, "relativePath")},
                       {"speed", metadata["speed"]},
                       {"pitch", metadata["pitch"]},
                       {"emotion", metadata["emotion"]},
                       {"pauseBeforeSeconds", *pause_before},
                       {"pauseAfterSeconds", *pause_after}});
    const Json progress = {{"progress", {{"completedSegments", number}, {"expectedSegments", total}}},
                           {"segments", entries}};

    auto recorded = record_sequence_segment(
        app, state, job,
        {"audio_segment", relative_path, *speech_path, sequence_text_member(asset, "mimeType"),
         sequence_text_member(asset, "previewUrl"), metadata, progress,
         fmt::format("Speech segment {}/{} completed", number, total), metadata});
    if (!recorded) return recorded;
  }

  auto cancelled = finish_if_cancel_requested(app, job);
  if (!cancelled) return fail(cancelled.error());
  if (*cancelled) return {};

  auto joined = merge_audio_sequence_with_ffmpeg(app, state, job_id, job.attempt.attempt_no, format, join_list);
  if (!joined) return fail(joined.error());
  auto asset = register_audio_sequence_asset(state, job, joined->relative_path, joined->absolute_path,
                                             std::move(sequence_text));
  if (!asset) return fail(asset.error());
  const Json result = {{"success", true},
                       {"asset", write_record_value(*asset)},
                       {"voiceId", value_or_null(request->controls.voice_id)},
                       {"path", joined->absolute_path.string()},
                       {"relativePath", joined->relative_path},
                       {"segments", entries},
                       {"progress", {{"completedSegments", total}, {"expectedSegments", total}}}};
  return complete_audio_sequence_job(app, job, result);
}

}  // namespace

std::string resolve_audio_sequence_format(const Json& request) {
  std::optional<std::string> chosen;
  for (std::string_view key : {"responseFormat", "response_format", "format"}) {
    if ((chosen = payload_string(request, key))) break;
  }
  if (!chosen && request.is_object()) {
    const Json* nested = json_member(json_member(&request, "audio_setting"), "format");
    if (nested && nested->is_string()) chosen = nested->get<std::string>();
  }
  const std::string text = ascii_lower(trim_text(chosen.value_or("")));
  if (text.find("wav") != std::string::npos) return "wav";
  if (text.find("m4a") != std::string::npos || text.find("aac") != std::string::npos) return "m4a";
  if (text.find("ogg") != std::string::npos || text.find("opus") != std::string::npos) return "ogg";
  if (text.find("flac") != std::string::npos) return "flac";
  return "mp3";
}

Result<void> remove_existing_audio_sequence_artifacts(AppState& state, const LoadedJob& job) {
  auto folder = audio_sequence_work_folder(state, job.job.job_id);
  if (!folder) return fail(folder.error());
  return remove_sequence_leftovers(state, job, "audio", "audio_segment", *folder);
}

void run_audio_sequence_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots) {
  run_worker_frame(app, job, slots, kAudioSequenceStage,
                   [&](StageLease&) { return run_audio_sequence_body(app, job); });
}

}  // namespace vantor::media_runtime
