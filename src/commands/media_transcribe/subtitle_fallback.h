#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::commands::media_transcribe {

// Where the cue times of a subtitle text come from.
enum class SubtitleTiming {
  provider,   // the endpoint answered the request for the wanted format
  segments,   // built from the timed segments of a verbose JSON reply
  estimated,  // the endpoint gave plain text only; cues and times were made up here
};

// "provider", "segments" or "estimated".
std::string_view subtitle_timing_name(SubtitleTiming timing);

struct SubtitleTranscription {
  std::string text;
  SubtitleTiming timing;
};

// Subtitles in `format` ("srt" or "vtt") for a 16 kHz mono WAV file: first the endpoint
// is asked for that format, then for "verbose_json" (read as that format), then for
// plain text, from which cues with estimated times are built. Each request goes through
// the transcription client with its own retries; the next one runs after any failure.
// When all three fail: "无法生成字幕：" and "<format>: A", "verbose_json: B",
// "text: C" joined by "；". Blocks the calling thread.
Result<SubtitleTranscription> transcribe_with_subtitle_fallback(std::string_view endpoint,
                                                                const std::optional<std::string>& api_key,
                                                                std::string_view model,
                                                                const std::filesystem::path& wav_path,
                                                                std::string_view format);

// The audio length of a 16 kHz mono 16-bit WAV file judged by its size: (size - 44) /
// 32000 seconds; 0 for a file of 44 bytes or less, or one whose size cannot be read.
double estimate_wav_duration_seconds(const std::filesystem::path& wav_path);

// Plain transcript text cut into cue texts: white space runs become single blanks; a cue
// ends when it holds 32 characters, or at a sentence mark once it holds 12.
std::vector<std::string> split_subtitle_cue_texts(std::string_view text);

// SRT ("srt") or WebVTT (any other format) subtitles with evenly spread cue times over
// max(1.2 s per cue, `duration_seconds`), each cue at least 0.5 s long. Fails for an
// empty text, a gateway failure page, or a text of fewer than 2 characters.
Result<std::string> build_estimated_subtitles(std::string_view text, double duration_seconds,
                                              std::string_view format);

}  // namespace vantor::commands::media_transcribe
