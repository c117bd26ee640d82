#include "media_runtime/audio_sequence_files.h"

#include <fmt/format.h>

#include "base/io_error.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

Result<MediaOutputPaths> audio_sequence_output_paths(const AppState& state, std::string_view job_id,
                                                     std::string_view format) {
  std::string relative = fmt::format("generated/tts/{}-sequence.{}", job_id, format);
  auto media = media_root(state);
  if (!media) return fail(std::move(media.error()));
  std::filesystem::path absolute = *media / relative;
  std::error_code error;
  std::filesystem::create_directories(absolute.parent_path(), error);
  if (error) return fail(io_error_text(error));
  return MediaOutputPaths{std::move(relative), std::move(absolute)};
}

std::vector<std::string> audio_sequence_codec_args(std::string_view format) {
  if (format == "wav") return {"-c:a", "pcm_s16le"};
  if (format == "m4a") return {"-c:a", "aac"};
  if (format == "ogg") return {"-c:a", "libopus"};
  if (format == "flac") return {"-c:a", "flac"};
  return {"-c:a", "libmp3lame", "-b:a", "128k"};
}

}  // namespace vantor::media_runtime
