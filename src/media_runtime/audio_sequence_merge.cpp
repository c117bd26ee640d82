/*
 * Joins the segment and silence files of a sequence into one audio file with ffmpeg's concat
 * demuxer. It writes a list file in the job's work folder, encodes into a temporary file beside
 * the final one, and renames that into place only after ffmpeg succeeds, so a failed or timed-out
 * run doesn't put a partial file under the final name.
 */
#include "media_runtime/audio_sequence_merge.h"

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "ffmpeg_runtime/media_binary.h"
#include "media_runtime/job_store.h"
#include "media_runtime/sequence_concat.h"
#include "media_runtime/sequence_leftovers.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

Result<MediaOutputPaths> merge_audio_sequence_with_ffmpeg(const state::AppHandle& app, const AppState& state,
                                                          std::string_view job_id, std::int64_t attempt_no,
                                                          std::string_view format,
                                                          const std::vector<fs::path>& files,
                                                          std::chrono::milliseconds time_limit) {
  // Checked before any folder or list is written.
  if (files.empty()) return fail("audio sequence has no generated segments to merge");
  auto runtime_root = media_runtime_root(state);
  if (!runtime_root) return fail(std::move(runtime_root.error()));
  const fs::path work_folder = *runtime_root / "audio-sequences" / std::string(job_id);
  std::error_code error;
  fs::create_directories(work_folder, error);
  if (error) return fail(os_error(error));

  std::string list;
  // The order of `files` is the order of playback; nothing sorts or removes duplicates, so a file
  // listed twice is heard twice.
  for (const fs::path& file : files) list += concat_list_line(file);
  const fs::path list_path = work_folder / "concat.txt";
  if (auto written = platform::replace_file_atomically(list_path, list); !written) {
    return fail(std::move(written.error()));
  }

  auto output = audio_sequence_output_paths(state, job_id, attempt_no, format);
  if (!output) return fail(std::move(output.error()));
  // Sharing the final file's folder keeps the rename within one file system. The format stays
  // last, as in "j1-sequence.tmp.mp3", because ffmpeg picks the container from the extension.
  const fs::path temporary = output->absolute_path.parent_path() /
                             fmt::format("{}-sequence{}.tmp.{}", job_id, attempt_file_suffix(attempt_no), format);

  auto program = ffmpeg_runtime::ffmpeg_program(&app);
  if (!program) return fail(std::move(program.error()));
  platform::process::ProcessOptions options;
  // "-safe 0" lets the list name absolute paths, which the concat demuxer refuses by default. "-y"
  // overwrites a leftover temporary file instead of asking.
  options.argv = {*program, "-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0",
                  "-i", list_path.string(), "-vn"};
  for (std::string& argument : audio_sequence_codec_args(format)) options.argv.push_back(std::move(argument));
  options.argv.push_back(temporary.string());
  // A merge that hangs (a stuck file system, a damaged input) would otherwise hold the
  // worker and its job lease forever.
  options.timeout = time_limit;
  auto run = platform::process::run_process(options);
  if (!run) return fail("audio sequence merge could not start ffmpeg: " + run.error().message());
  if (run->timed_out || !run->status.success()) {
    std::string detail(trim_text(utf8_lossy(run->stderr_text)));
    // On a timeout this text replaces whatever ffmpeg had printed; a limit of 120000 gives "ffmpeg
    // did not finish within 120000 ms".
    if (run->timed_out) {
      detail = fmt::format("ffmpeg did not finish within {} ms", time_limit.count());
    }
    // The outcome of the removal is not looked at, so the caller gets the merge failure itself.
    fs::remove(temporary, error);
    return fail(detail.empty() ? std::string("audio sequence merge failed") : "audio sequence merge failed: " + detail);
  }
  fs::rename(temporary, output->absolute_path, error);
  if (error) return fail(os_error(error));
  return std::move(*output);
}

}  // namespace vantor::media_runtime
