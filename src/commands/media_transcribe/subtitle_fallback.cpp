#include "commands/media_transcribe/subtitle_fallback.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "helpers/transcription.h"

namespace vantor::commands::media_transcribe {

namespace {

constexpr std::string_view kWavMimeType = "audio/wav";
constexpr std::size_t kWavHeaderBytes = 44;
constexpr double kWavBytesPerSecond = 32000.0;  // 16 kHz, mono, 16-bit
constexpr std::size_t kCueMaxChars = 32;
constexpr std::size_t kCueMinCharsAtMark = 12;
constexpr double kSecondsPerCue = 1.2;
constexpr double kShortestCueSeconds = 0.5;
constexpr std::string_view kEmptyTextError = "转写接口只返回了空文本，无法生成字幕";

bool is_sentence_mark(std::string_view character) {
  static constexpr std::array<std::string_view, 8> kMarks = {".", "!", "?", ";", "。", "！", "？", "；"};
  return std::find(kMarks.begin(), kMarks.end(), character) != kMarks.end();
}

std::string join_with_blanks(const std::vector<std::string_view>& pieces) {
  std::string joined;
  for (std::string_view piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

}  // namespace

std::string_view subtitle_timing_name(SubtitleTiming timing) {
  switch (timing) {
    case SubtitleTiming::provider:
      return "provider";
    case SubtitleTiming::segments:
      return "segments";
    case SubtitleTiming::estimated:
      return "estimated";
  }
  return "estimated";
}

double estimate_wav_duration_seconds(const std::filesystem::path& wav_path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(wav_path, error);
  if (error || size <= kWavHeaderBytes) return 0;
  return static_cast<double>(size - kWavHeaderBytes) / kWavBytesPerSecond;
}

std::vector<std::string> split_subtitle_cue_texts(std::string_view text) {
  const std::string normalized = join_with_blanks(split_unicode_white_space(text));
  std::vector<std::string> cues;
  std::string buffer;
  std::size_t buffer_chars = 0;
  auto cut = [&] {
    std::string_view cue = trim_text(buffer);
    if (!cue.empty()) cues.emplace_back(cue);
    buffer.clear();
    buffer_chars = 0;
  };
  for (std::size_t at = 0; at < normalized.size();) {
    const std::size_t length = utf8_char_length(normalized, at);
    const std::string_view character(normalized.data() + at, length);
    at += length;
    buffer += character;
    ++buffer_chars;
    if (buffer_chars >= kCueMaxChars || (is_sentence_mark(character) && buffer_chars >= kCueMinCharsAtMark)) {
      cut();
    }
  }
  cut();
  return cues;
}

Result<std::string> build_estimated_subtitles(std::string_view text, double duration_seconds,
                                              std::string_view format) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return fail(std::string(kEmptyTextError));
  if (helpers::is_upstream_failure_page(trimmed)) return fail("转写接口上游错误：" + std::string(trimmed));
  if (char_count(trimmed) < 2) return fail("转写接口返回内容过短，无法生成字幕");

  const std::vector<std::string> cues = split_subtitle_cue_texts(trimmed);
  if (cues.empty()) return fail(std::string(kEmptyTextError));

  const bool srt = format == "srt";
  const double count = static_cast<double>(cues.size());
  const double total = std::max(kSecondsPerCue * count, duration_seconds);
  const double step = total / count;
  std::string output = srt ? "" : "WEBVTT\n\n";
  for (std::size_t index = 0; index < cues.size(); ++index) {
    const double start = static_cast<double>(index) * step;
    double end = index + 1 == cues.size() ? total : static_cast<double>(index + 1) * step;
    end = std::max(end, start + kShortestCueSeconds);
    if (srt) {
      output += fmt::format("{}\n{} --> {}\n{}\n\n", index + 1, helpers::format_srt_time(start),
                            helpers::format_srt_time(end), cues[index]);
    } else {
      output += fmt::format("{} --> {}\n{}\n\n", helpers::format_vtt_time(start),
                            helpers::format_vtt_time(end), cues[index]);
    }
  }
  return output;
}

Result<SubtitleTranscription> transcribe_with_subtitle_fallback(std::string_view endpoint,
                                                                const std::optional<std::string>& api_key,
                                                                std::string_view model,
                                                                const std::filesystem::path& wav_path,
                                                                std::string_view format) {
  const std::string format_name(format);
  auto request = [&](std::optional<std::string> response_format, std::string parse_format) {
    return helpers::run_curl_transcription_with_parse_format(endpoint, api_key, model, wav_path, kWavMimeType,
                                                                response_format, parse_format);
  };

  auto provider = request(format_name, format_name);
  if (provider) return SubtitleTranscription{std::move(*provider), SubtitleTiming::provider};

  auto segments = request(std::string("verbose_json"), format_name);
  if (segments) return SubtitleTranscription{std::move(*segments), SubtitleTiming::segments};

  auto plain = request(std::nullopt, "text");
  if (!plain) {
    return fail(fmt::format("无法生成字幕：{}: {}；verbose_json: {}；text: {}", format_name, provider.error(),
                            segments.error(), plain.error()));
  }
  auto estimated = build_estimated_subtitles(*plain, estimate_wav_duration_seconds(wav_path), format_name);
  if (!estimated) return fail(std::move(estimated.error()));
  return SubtitleTranscription{std::move(*estimated), SubtitleTiming::estimated};
}

}  // namespace vantor::commands::media_transcribe
