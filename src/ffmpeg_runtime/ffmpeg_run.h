#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_runtime/types/request_records.h"

// What every ffmpeg run that works on media files named by a user or the model has in
// common: ffmpeg reads its inputs only as local files and never reads standard input,
// and the CLI runtime stops the run after a time limit.
namespace vantor::ffmpeg_runtime {

// The text ffmpeg is handed for an input path: "file:" and the absolute, normalised path
// (a relative one counts from `working_folder`). Nothing unless it names an existing
// regular file, so URLs ("http://…"), protocols ("concat:…"), standard input ("-") and
// folders never reach ffmpeg.
std::optional<std::string> ffmpeg_file_input(std::string_view path, const std::filesystem::path& working_folder);

// The managed execution of one ffmpeg run: `program`, "-nostdin" and `args`, in
// `working_folder`, in the foreground, stopped after `time_limit`, checked for exit code
// 0 and for `output_path` as a file afterwards. Its inputs and the documents they name
// (playlists, lists, subtitles) are read by ffmpeg itself, so it runs confined (see
// CliExecuteRequest::confinement): the workspace, the working folder and each input file
// named by a "file:" argument read-only, only the output's folder writable, no network.
cli_runtime::types::CliExecuteRequest ffmpeg_cli_request(std::string_view program,
                                                         const std::optional<std::string>& session_id,
                                                         std::string_view runtime_id,
                                                         const std::filesystem::path& working_folder,
                                                         const std::filesystem::path& output_path,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds time_limit);

}  // namespace vantor::ffmpeg_runtime
