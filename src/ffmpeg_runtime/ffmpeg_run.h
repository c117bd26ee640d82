#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle_fwd.h"

// What every ffmpeg run that works on media files named by a user or the model has in
// common: ffmpeg reads its inputs only as local files and never reads standard input,
// and the CLI runtime stops the run after a time limit.
namespace vantor::ffmpeg_runtime {

// The text ffmpeg is handed for an input path: "file:" and the absolute, normalised path
// (a relative one counts from `working_folder`). Nothing unless it names an existing
// regular file, so URLs ("http://…"), protocols ("concat:…"), standard input ("-") and
// folders never reach ffmpeg.
std::optional<std::string> ffmpeg_file_input(std::string_view path, const std::filesystem::path& working_folder);

// The managed execution of one ffmpeg run: `program`, "-nostdin", "-hide_banner" and
// `args`, in `working_folder`, in the foreground, stopped after `time_limit`. The run
// fails on any exit code but 0, with what ffmpeg printed last as its reason; what it
// produced is checked afterwards by `check_ffmpeg_output` (ffmpeg answers 0 for an edit
// that encoded nothing, so no rule on the run itself can tell). Its inputs and the
// documents they name (playlists, lists, subtitles) are read by ffmpeg itself, so it
// runs confined (see CliExecuteRequest::confinement): the workspace, the working folder
// and each input file named by a "file:" argument read-only, only the output's folder
// writable, no network.
cli_runtime::types::CliExecuteRequest ffmpeg_cli_request(std::string_view program,
                                                         const std::optional<std::string>& session_id,
                                                         std::string_view runtime_id,
                                                         const std::filesystem::path& working_folder,
                                                         const std::filesystem::path& output_path,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds time_limit);

// How long one ffprobe reading of a file may take before its process group is killed.
inline constexpr std::chrono::milliseconds kMediaProbeLimit{20'000};

// What ffprobe reads from a media file.
struct MediaProbe {
  std::vector<std::string> stream_kinds;   // each stream's codec type ("video", "audio", …), in order
  std::optional<double> duration_seconds;  // the container's length, else the longest stream's
};

// Reads `file` with the `ffprobe` program, handed over as a plain local file and allowed
// to open nothing but local files, stopped after `limit`. Fails with ffprobe's own error
// lines when it cannot read the file, or when it cannot start or runs out of time.
Result<MediaProbe> probe_media_file(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                    std::chrono::milliseconds limit = kMediaProbeLimit);

// `probe_media_file` with the ffprobe the application finds (see resolve_media_binary).
Result<MediaProbe> probe_media_file(const state::AppHandle* app, const std::filesystem::path& file,
                                    std::chrono::milliseconds limit = kMediaProbeLimit);

// The last `count` non-blank lines of a program's log (lines end at "\n" or "\r",
// so progress lines count one each), trimmed and joined by line feeds.
std::string last_log_lines(std::string_view log, std::size_t count = 6);

// After an ffmpeg run that answered success: `output_path` exists, ffprobe reads it, it
// holds at least one video or audio stream, and its length is above zero. Otherwise
// the reason, with ffprobe's own words where it gave any.
Result<void> check_ffmpeg_output(const state::AppHandle* app, const std::filesystem::path& output_path);

}  // namespace vantor::ffmpeg_runtime
