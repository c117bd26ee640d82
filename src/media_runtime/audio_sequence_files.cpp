/*
 * Carries a spoken sequence from its segment files to a finished job: it names the output,
 * measures the speech, makes matching silence, registers the joined file as a media asset and
 * records the result. The probed stream shape is the link between speech and silence, because the
 * silence copies its rate, channels and codec. Silence files go into a work folder per job under
 * the runtime root, while the joined file goes under the media root. Registration changes the
 * store first and the catalogue after it; completion reads paths and asset details back out of the
 * result JSON.
 */
#include "media_runtime/audio_sequence_files.h"

#include <charconv>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/time_helpers.h"
#include "ffmpeg_runtime/media_binary.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/media_asset_import.h"
#include "media_runtime/job_store.h"
#include "media_runtime/sequence_ffmpeg.h"
#include "media_runtime/sequence_leftovers.h"
#include "media_runtime/sequence_progress.h"
#include "media_runtime/worker_frame.h"
#include "persistence/store_reads.h"
#include "platform/process.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

// The relative path is built as text, not as a filesystem path, so its forward slashes survive on
// every platform. First attempt of job "j1" in "mp3": "generated/tts/j1-sequence.mp3". Creating a
// folder that already exists is not an error here.
Result<MediaOutputPaths> audio_sequence_output_paths(const AppState& state, std::string_view job_id,
                                                     std::int64_t attempt_no, std::string_view format) {
  std::string relative =
      fmt::format("generated/tts/{}-sequence{}.{}", job_id, attempt_file_suffix(attempt_no), format);
  auto media = workspace::media_root(state);
  if (!media) return fail(std::move(media.error()));
  std::filesystem::path absolute = *media / relative;
  std::error_code error;
  std::filesystem::create_directories(absolute.parent_path(), error);
  if (error) return fail(os_error(error));
  return MediaOutputPaths{std::move(relative), std::move(absolute)};
}

// The last return serves "mp3" as well as every unknown name, so a format never fails here; "MP3"
// in capitals ends there too.
std::vector<std::string> audio_sequence_codec_args(std::string_view format) {
  if (format == "wav") return {"-c:a", "pcm_s16le"};
  if (format == "m4a") return {"-c:a", "aac"};
  if (format == "ogg") return {"-c:a", "libopus"};
  if (format == "flac") return {"-c:a", "flac"};
  return {"-c:a", "libmp3lame", "-b:a", "128k"};
}

namespace {

struct SilenceCodec {
  std::string container;  // the file extension
  std::vector<std::string> codec_args;
};

// How to write silence that a file of `codec` can be joined with: the same codec in its
// usual container. None for a codec this program does not write.
std::optional<SilenceCodec> silence_codec_for(std::string_view codec) {
  // The PCM sample formats a WAV file holds, each written by its encoder of that name.
  for (std::string_view pcm : {"pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "pcm_u8",
                               "pcm_alaw", "pcm_mulaw"}) {
    // The exact sample format is kept: "pcm_s24le" speech gets 24-bit silence, not the pcm_s16le
    // that the plain "wav" format would give.
    if (codec == pcm) return SilenceCodec{"wav", {"-c:a", std::string(pcm)}};
  }
  for (std::string_view format : {"mp3", "flac"}) {
    if (codec == format) return SilenceCodec{std::string(format), audio_sequence_codec_args(format)};
  }
  // Stream codec names and output format names differ here: "aac" has to be looked up as "m4a" and
  // "opus" as "ogg", since passing either codec name on directly would fall through to the MP3
  // arguments.
  if (codec == "aac") return SilenceCodec{"m4a", audio_sequence_codec_args("m4a")};
  if (codec == "opus") return SilenceCodec{"ogg", audio_sequence_codec_args("ogg")};
  return std::nullopt;
}

}  // namespace

Result<fs::path> audio_sequence_work_folder(const AppState& state, std::string_view job_id) {
  auto runtime_root = media_runtime_root(state);
  if (!runtime_root) return fail(std::move(runtime_root.error()));
  return *runtime_root / "audio-sequences" / std::string(job_id);
}

// Never reports an error: each early return hands back the shape as filled so far, so a caller
// can't tell a probed 44100 Hz mono from the default except by a non-empty codec.
AudioStreamShape probe_audio_stream_shape(const state::AppHandle& app, const fs::path& file) {
  AudioStreamShape shape;
  auto program = ffmpeg_runtime::resolve_media_binary(&app, "ffprobe");
  if (!program) return shape;
  platform::process::ProcessOptions options;
  // "a:0" limits the report to the first audio stream, which is why only the front of "streams" is
  // read below.
  options.argv = {program->string(), "-v",  "error", "-select_streams", "a:0", "-show_entries",
                  "stream=sample_rate,channels,codec_name", "-of", "json", file.string()};
  options.timeout = kAudioStreamProbeTimeLimit;
  auto run = platform::process::run_process(options);
  if (!run || run->timed_out || !run->status.success()) return shape;
  auto parsed = parse_json(run->stdout_text);
  if (!parsed) return shape;
  const Json* streams = json_member(&*parsed, "streams");
  if (!streams || !streams->is_array() || streams->empty()) return shape;
  const Json& stream = streams->front();
  // ffprobe writes the rate as text and the channel count as a number.
  if (auto rate = payload_string(stream, "sample_rate")) {
    int value = 0;
    const auto [end, error] = std::from_chars(rate->data(), rate->data() + rate->size(), value);
    // The whole text must be a number: "48000" is taken, "48000 Hz" stops before the end and is
    // refused, and a value too big for int sets the error. A refused rate leaves 44100 in place
    // without discarding channels or codec.
    if (error == std::errc() && end == rate->data() + rate->size() && value >= 1000 && value <= 768000) {
      shape.sample_rate = value;
    }
  }
  if (const Json* channels = json_member(&stream, "channels"); channels && channels->is_number_integer()) {
    const auto value = channels->get<std::int64_t>();
    // The range is checked on the 64-bit value before it is narrowed, so a huge count can't wrap
    // into a plausible one.
    if (value >= 1 && value <= 8) shape.channels = static_cast<int>(value);
  }
  if (auto codec = payload_string(stream, "codec_name")) shape.codec = *codec;
  return shape;
}

Result<fs::path> create_audio_sequence_silence_file(const state::AppHandle& app, const AppState& state,
                                                    std::string_view job_id, std::string_view format, double seconds,
                                                    std::string_view label, const AudioStreamShape& shape,
                                                    std::chrono::milliseconds time_limit) {
  auto folder = audio_sequence_work_folder(state, job_id);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(os_error(error));
  // The join reads every file with the decoder and stream layout of the first, so the
  // silence has the codec, rate and channels of the speech beside it: in another codec
  // it would be dropped or misread, at another rate played longer or shorter than asked.
  // Gateways often answer in another format than the one asked for, so the speech's own
  // codec decides; the joined file is encoded in the asked format once, by the join.
  std::string container(format);
  // These stay in force when the codec is empty, as after a failed probe, or has no match;
  // otherwise container and arguments are replaced together, since the extension must suit the
  // codec.
  std::vector<std::string> codec_args = audio_sequence_codec_args(format);
  if (auto matched = silence_codec_for(shape.codec)) {
    container = std::move(matched->container);
    codec_args = std::move(matched->codec_args);
  }
  // The label tells the silences of one job apart; a repeated label with the same container names
  // the same file. With label "gap", asked format "mp3" and pcm_s16le speech, the file is
  // "gap-silence.wav".
  fs::path output = *folder / fmt::format("{}-silence.{}", label, container);
  // Beyond two channels ffmpeg takes a count followed by "c", so 6 channels become "6c".
  const std::string layout = shape.channels == 1   ? std::string("mono")
                             : shape.channels == 2 ? std::string("stereo")
                                                   : fmt::format("{}c", shape.channels);
  // anullsrc produces silence without end, so "-t" is what finishes the run; 0.25 seconds is
  // written as "0.250".
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                        fmt::format("anullsrc=r={}:cl={}", shape.sample_rate, layout),
                                        "-t", fmt::format("{:.3f}", seconds), "-vn"};
  for (std::string& argument : codec_args) arguments.push_back(std::move(argument));
  arguments.push_back(output.string());
  auto ran = run_sequence_ffmpeg(
      app, arguments, output, time_limit,
      {"audio sequence silence generation could not start ffmpeg: ", "audio sequence silence generation failed"});
  if (!ran) return fail(std::move(ran.error()));
  return output;
}

// The asset is complete before the store is touched, and the store is updated before the catalogue
// is written from it. Swapping those last steps would leave the new asset out of the catalogue.
Result<store::MediaAssetRecord> register_audio_sequence_asset(AppState& state, const LoadedJob& job,
                                                       std::string relative_path, fs::path path, std::string prompt) {
  const Json& request = job.job.request_json;
  std::optional<std::string> voice_id;
  // The first spelling that holds text wins; with none, the asset simply has no source link.
  for (std::string_view key : {"voiceId", "voice_id", "voice"}) {
    if ((voice_id = payload_string(request, key))) break;
  }
  store::MediaAssetRecord asset;
  asset.id = make_id("media");
  asset.source = "generated";
  asset.source_domain = "voice";
  if (voice_id) asset.source_link = "voice:" + *voice_id;
  asset.project_id = job.job.project_id;
  asset.title = payload_string(request, "title").value_or("TTS sequence");
  asset.prompt = std::move(prompt);
  asset.provider = "voice";
  asset.provider_template = "tts.sequence";
  asset.model = job.job.provider_model;
  asset.mime_type = workspace::guess_mime_and_kind(path).mime_type;
  // The hash is optional: a file that can't be hashed is still registered, without one.
  if (auto hash = workspace::file_content_hash(path)) asset.content_hash = std::move(*hash);
  asset.relative_path = std::move(relative_path);
  asset.bound_manuscript_path = payload_string(request, "boundManuscriptPath");
  // A manuscript path in the request takes precedence over the one on the job record.
  if (!asset.bound_manuscript_path) asset.bound_manuscript_path = job.job.manuscript_path;
  asset.created_at = format_timestamp_rfc3339_from_ms(now_i64()).value_or(now_iso());
  asset.updated_at = asset.created_at;
  asset.absolute_path = path.string();
  asset.preview_url = helpers::file_url_for_path(path);
  std::error_code ignored;
  // The overload with an error code doesn't throw; a failed check counts as a missing file and
  // registration goes on.
  asset.exists = fs::is_regular_file(path, ignored);

  // The catalogue is written from the store: a store that has not read it yet would
  // drop every asset it lists.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  if (auto stored = persistence::prepend_media_asset(state, asset); !stored) return fail(std::move(stored.error()));
  auto library = knowledge::media_library_access();
  if (!library) return fail(std::move(library.error()));
  if (auto written = library->persist_media_workspace_catalog(state); !written) return fail(std::move(written.error()));
  return asset;
}

// Paths are settled before the job is completed, so the artifact row and the stored result come
// from the same JSON.
Result<void> complete_audio_sequence_job(const state::AppHandle& app, const LoadedJob& job, const Json& result) {
  const Json asset = sequence_member_or_null(result, "asset");
  auto relative_path = sequence_text_member(result, "relativePath");
  // The top level of the result is preferred and the asset is the fallback. The absolute path goes
  // by two names, "path" at the top and "absolutePath" in the asset.
  if (!relative_path) relative_path = sequence_text_member(asset, "relativePath");
  auto absolute_path = sequence_text_member(result, "path");
  if (!absolute_path) absolute_path = sequence_text_member(asset, "absolutePath");
  const Json metadata = {{"asset", asset},
                         {"segments", sequence_member_or_null(result, "segments")},
                         {"voiceId", sequence_member_or_null(result, "voiceId")}};
  auto completed = complete_job_under_lease(
      app, job, result, "Speech sequence synthesis completed", result,
      [&](SQLite::Database& connection, const LoadedJob& loaded) -> Result<void> {
        // The row is written through the connection handed to the callback, which keeps it in the
        // transaction that completes the job; another connection would put it outside.
        return insert_artifact_with_connection(connection, loaded.job.job_id, "audio", relative_path, absolute_path,
                                               sequence_text_member(asset, "mimeType"),
                                               sequence_text_member(asset, "previewUrl"), metadata);
      });
  if (!completed) return fail(std::move(completed.error()));
  return {};
}

}  // namespace vantor::media_runtime
