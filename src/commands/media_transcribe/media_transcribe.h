// src/commands/media_transcribe/media_transcribe.h
//
// The agent's `media.transcribe` operation: the sound track of one local audio or video
// file extracted to 16 kHz mono WAV by ffmpeg (run through the CLI runtime), sent to the
// configured speech-to-text endpoint, and the transcript written as SRT, WebVTT, JSON or
// plain text into a job folder of its own. Error texts are English for programs, Chinese
// where the user must act. Nothing in the job folder is removed afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::media_transcribe {

// A requested transcript format as the operation settles it.
struct TranscriptFormat {
  std::string name;       // "srt", "vtt", "json", "verbose_json" or "text"
  std::string extension;  // of "transcript.<extension>"
  bool subtitles = false; // "srt" and "vtt": asked through the subtitle fallback
};

// "format", else "responseFormat" (the first key present decides; a value that is not
// text gives the default), trimmed and ASCII-lowered: "vtt"/"webvtt", "json",
// "verbose_json"/"verbose-json", "text"/"txt"; anything else is "srt".
TranscriptFormat transcript_format(const Json& payload);

// Runs the operation for the payload ("sourcePath" else "path" else "toolPath";
// "format"; "/output/directory" else "outputDirectory"; "language") and answers
// {"audioPath", "contentChars", "contentPreview", "format", "jobId", "language",
// "modelName", "outputDir", "sourcePath", "subtitlePath", "success", "timingMode",
// "transcriptPath"}. The job folder "media-transcribe-job-<ms>" is created new: two
// runs never share one. Blocks for the whole run.
Result<Json> execute_media_transcribe(const state::AppHandle& app, AppState& state,
                                      const std::optional<std::string>& session_id, const Json& payload);

// Extracts the sound track of `source` to "audio-<ms>.wav" in the job folder through the
// CLI runtime (runtime "media-transcribe", tool "ffmpeg"); the WAV path, the ffmpeg
// lookup's text, or "ffmpeg audio extraction failed: " and the CLI runtime's text.
Result<std::filesystem::path> extract_audio_for_transcription(const state::AppHandle& app, AppState& state,
                                                              const std::optional<std::string>& session_id,
                                                              const std::filesystem::path& source,
                                                              const std::filesystem::path& job_folder);

}  // namespace vantor::commands::media_transcribe
