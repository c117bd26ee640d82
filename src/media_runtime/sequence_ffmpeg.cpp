#include "media_runtime/sequence_ffmpeg.h"

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "ffmpeg_runtime/media_binary.h"
#include "platform/process.h"

namespace vantor::media_runtime {

Result<void> run_sequence_ffmpeg(const state::AppHandle& app, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& output, std::chrono::milliseconds time_limit,
                                 const SequenceFfmpegTexts& texts) {
  auto program = ffmpeg_runtime::ffmpeg_program(&app);
  if (!program) return fail(std::move(program.error()));
  platform::process::ProcessOptions options;
  options.argv = {*program, "-y", "-hide_banner", "-loglevel", "error"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  // A run that hangs (a stuck file system, a damaged input) would otherwise hold its
  // worker, and the job's lease, for good.
  options.timeout = time_limit;
  auto run = platform::process::run_process(options);
  if (!run) return fail(std::string(texts.could_not_start) + run.error().message());
  if (run->timed_out || !run->status.success()) {
    std::string detail(trim_text(utf8_lossy(run->stderr_text)));
    if (run->timed_out) detail = fmt::format("ffmpeg did not finish within {} ms", time_limit.count());
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return fail(detail.empty() ? std::string(texts.failed) : std::string(texts.failed) + ": " + detail);
  }
  return {};
}

}  // namespace vantor::media_runtime
