#include "commands/media_transcribe/media_transcribe.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "ai_model_manager/transcription_settings.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "cli_runtime/executor.h"
#include "commands/caller_paths.h"
#include "commands/media_edit/media_edit.h"
#include "commands/media_transcribe/subtitle_fallback.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "helpers/transcription.h"
#include "media_generation/generation_settings.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::media_transcribe {
namespace {

// The members of a transcription request the operation decides on, each as given; one
// the request lacks stays discarded. The request is the agent's arguments merged with
// its command line options, open by design: the source path is read from it whole by
// the media operations, and every other key is passed over.
struct TranscribeWire {
  Json format = Json::value_t::discarded, response_format = Json::value_t::discarded;
  Json output = Json::value_t::discarded, output_directory = Json::value_t::discarded;
  Json language = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::commands::media_transcribe

namespace vantor {

VANTOR_RECORD(commands::media_transcribe::TranscribeWire, "TranscribeWire",
    defaulted("format", &R::format), defaulted("responseFormat", &R::response_format),
    defaulted("output", &R::output), defaulted("outputDirectory", &R::output_directory),
    defaulted("language", &R::language));

}  // namespace vantor

namespace vantor::commands::media_transcribe {

namespace fs = std::filesystem;

namespace {

// The request's members, read once. Every member takes any value, so the read cannot
// fail on an object; anything else has none of them.
TranscribeWire read_transcribe_wire(const Json& payload) {
  TranscribeWire wire;
  if (!payload.is_object()) return wire;
  std::string error;
  (void)record_io::read_record_value_impl(Json(payload), wire, error);
  return wire;
}

// The first of the members given, whatever it holds; nothing when neither is.
const Json* first_given(const Json& first, const Json& second) {
  if (!first.is_discarded()) return &first;
  if (!second.is_discarded()) return &second;
  return nullptr;
}

TranscriptFormat transcript_format_of(const TranscribeWire& wire) {
  std::string given;
  if (const Json* value = first_given(wire.format, wire.response_format); value && value->is_string()) {
    given = ascii_lower(trim_text(value->get_ref<const std::string&>()));
  }
  if (given == "vtt" || given == "webvtt") return {"vtt", "vtt", true};
  if (given == "json") return {"json", "json", false};
  if (given == "verbose_json" || given == "verbose-json") return {"verbose_json", "json", false};
  if (given == "text" || given == "txt") return {"text", "txt", false};
  return {"srt", "srt", true};
}

constexpr std::size_t kTranscribeLogTailChars = 8000;
constexpr std::size_t kTranscriptPreviewChars = 4000;
// Job folder names are taken again when another run got there first; this many in all.
constexpr int kJobFolderAttempts = 16;
constexpr std::string_view kOfficialTranscriptionModel = "fun-asr";

std::string transcribe_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The folder the agent asked for (inside the workspace once links are followed), else
// the workspace's ".vantor/media-transcripts".
Result<fs::path> transcribe_output_folder(AppState& state, const TranscribeWire& wire) {
  const Json* given = json_member(&wire.output, "directory");
  if (given == nullptr && !wire.output_directory.is_discarded()) given = &wire.output_directory;
  if (given != nullptr) {
    if (auto folder = payload_value_as_string(*given)) {
      return workspace_local_path(
          state, fs::path(*folder),
          fmt::format("media.transcribe output directory must lie inside the workspace: {}", *folder));
    }
  }
  auto root = workspace::workspace_root(state);
  const fs::path base = root ? *root : fs::path(".");
  return base / ".vantor" / "media-transcripts";
}

struct TranscribeJobFolder {
  std::string id;
  fs::path path;
};

// A folder no other run uses: the milliseconds rise with every name this process makes,
// and a name that already exists (another process, an older run) is never reused.
Result<TranscribeJobFolder> create_transcribe_job_folder(const fs::path& output_folder) {
  std::error_code error;
  fs::create_directories(output_folder, error);
  if (error) return fail(os_error(error));
  for (int attempt = 0; attempt < kJobFolderAttempts; ++attempt) {
    TranscribeJobFolder job;
    job.id = fmt::format("media-transcribe-job-{}", unique_ms());
    job.path = output_folder / job.id;
    if (fs::create_directory(job.path, error)) return job;
    if (error) return fail(os_error(error));
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

// The model sent to the endpoint: the cloud service's own recogniser for SRT when the
// endpoint or the transcription route is the cloud service's.
std::string transcribe_model_name(const Json& settings, const ai_model_manager::TranscriptionSettings& transcription,
                                  const TranscriptFormat& format) {
  if (format.name != "srt") return transcription.model;
  if (media_generation::is_vantor_official_endpoint(transcription.endpoint)) {
    return std::string(kOfficialTranscriptionModel);
  }
  const auto route = ai_model_manager::AiModelManager::resolve(settings, ai_model_manager::AiModelScope::Transcription);
  if (route && route->is_official) return std::string(kOfficialTranscriptionModel);
  return transcription.model;
}

struct TranscriptText {
  std::string text;
  std::string timing_mode;
};

Result<TranscriptText> transcribe_wav(const ai_model_manager::TranscriptionSettings& transcription,
                                      const std::string& model, const fs::path& wav,
                                      const TranscriptFormat& format) {
  if (format.subtitles) {
    auto subtitles =
        transcribe_with_subtitle_fallback(transcription.endpoint, transcription.api_key, model, wav, format.name);
    if (!subtitles) return fail(std::move(subtitles.error()));
    return TranscriptText{std::move(subtitles->text), std::string(subtitle_timing_name(subtitles->timing))};
  }
  auto text = helpers::run_curl_transcription_with_parse_format(transcription.endpoint, transcription.api_key,
                                                                   model, wav, "audio/wav", format.name, format.name);
  if (!text) return fail(std::move(text.error()));
  return TranscriptText{std::move(*text), "provider"};
}

Result<void> write_transcript_file(const fs::path& target, std::string_view text) {
  auto writer = platform::AtomicFileWriter::open(target, platform::Durability::flushed, 0644);
  if (!writer) return fail(std::move(writer.error()));
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

}  // namespace

TranscriptFormat transcript_format(const Json& payload) { return transcript_format_of(read_transcribe_wire(payload)); }

Result<fs::path> extract_audio_for_transcription(const state::AppHandle& app, AppState& state,
                                                 const std::optional<std::string>& session_id, const fs::path& source,
                                                 const fs::path& job_folder) {
  const fs::path wav = job_folder / fmt::format("audio-{}.wav", unique_ms());
  auto program = ffmpeg_runtime::ffmpeg_program(&app);
  if (!program) return fail(std::move(program.error()));
  // ffmpeg is handed the source as a plain local file only, never as a protocol.
  auto input = ffmpeg_runtime::ffmpeg_file_input(transcribe_path_text(source), job_folder);
  if (!input) return fail(ErrorKind::not_found, "media.transcribe source file not found: " + transcribe_path_text(source));
  const std::vector<std::string> args{"-y",  "-i", *input, "-vn",       "-ac",
                                      "1",   "-ar", "16000", "-acodec", "pcm_s16le",
                                      transcribe_path_text(wav)};
  const cli_runtime::types::CliExecuteRequest request = ffmpeg_runtime::ffmpeg_cli_request(
      *program, session_id, "media-transcribe", job_folder, wav, args, cli_runtime::executor::kDefaultForegroundTimeLimit);
  auto snapshot = cli_runtime::executor::run_managed_cli_command(app, state, request, kTranscribeLogTailChars);
  if (!snapshot) return fail("ffmpeg audio extraction failed: " + ffmpeg_runtime::last_log_lines(snapshot.error().message()));
  if (auto checked = ffmpeg_runtime::check_ffmpeg_output(&app, wav); !checked) {
    return fail("ffmpeg audio extraction failed: " + checked.error().message());
  }
  return wav;
}

Result<Json> execute_media_transcribe(const state::AppHandle& app, AppState& state,
                                      const std::optional<std::string>& session_id, const Json& payload) {
  auto source = media_edit::media_operation_source_path(state, payload, "media.transcribe");
  if (!source) return fail(std::move(source.error()));
  const TranscribeWire wire = read_transcribe_wire(payload);
  const TranscriptFormat format = transcript_format_of(wire);

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(std::move(settings.error()));
  const auto transcription = ai_model_manager::resolve_transcription_settings(*settings);
  if (!transcription) return fail("未配置音频转写服务，请先在设置中填写 transcription endpoint/model。");
  const std::string model = transcribe_model_name(*settings, *transcription, format);

  auto output_folder = transcribe_output_folder(state, wire);
  if (!output_folder) return fail(std::move(output_folder.error()));
  auto job = create_transcribe_job_folder(*output_folder);
  if (!job) return fail(std::move(job.error()));
  auto wav = extract_audio_for_transcription(app, state, session_id, *source, job->path);
  if (!wav) return fail(std::move(wav.error()));
  auto transcript = transcribe_wav(*transcription, model, *wav, format);
  if (!transcript) return fail(std::move(transcript.error()));

  const fs::path transcript_path = job->path / ("transcript." + format.extension);
  if (auto written = write_transcript_file(transcript_path, transcript->text); !written) {
    return fail(std::move(written.error()));
  }

  const std::optional<std::string> language = payload_value_as_string(wire.language);
  const std::string transcript_text = transcribe_path_text(transcript_path);
  return Json{{"audioPath", transcribe_path_text(*wav)},
              {"contentChars", char_count(transcript->text)},
              {"contentPreview", std::string(take_chars(transcript->text, kTranscriptPreviewChars))},
              {"format", format.name},
              {"jobId", job->id},
              {"language", language ? Json(*language) : Json(nullptr)},
              {"modelName", model},
              {"outputDir", transcribe_path_text(job->path)},
              {"sourcePath", transcribe_path_text(*source)},
              {"subtitlePath", transcript_text},
              {"success", true},
              {"timingMode", transcript->timing_mode},
              {"transcriptPath", transcript_text}};
}

}  // namespace vantor::commands::media_transcribe
