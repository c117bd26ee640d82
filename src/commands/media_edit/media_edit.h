#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The agent's `media.edit` operation: one source video turned into edited MP4 files by
// a short list of ffmpeg operations (trim, mute, speed, concat, crop_scale,
// replace_audio) run one after another in a job folder of their own, the chosen outputs
// registered as media assets in the store and the media catalogue. Error texts are
// English. Operations and paths may come from the model, so every file handed to ffmpeg
// must be an existing local file; ffmpeg gets it as an absolute "file:" path, never
// reads standard input and runs at most `kMediaEditRunTimeoutMs`.
namespace vantor::commands::media_edit {

// Upper bound of one ffmpeg run; the CLI runtime kills the run's process group when it
// passes, so a hung run cannot hold its caller for ever.
inline constexpr std::int64_t kMediaEditRunTimeoutMs = 30LL * 60 * 1000;

// Runs the job the request describes ("sourcePath" else "path" else "toolPath";
// "operations"; "/output/directory" else "outputDirectory"; "/output/kind" else
// "outputKind"; "intentSummary"; "instruction") and answers {"artifacts", "assets",
// "jobId", "outputDir", "outputKind", "outputs", "sourcePath", "success"}. Stops at the
// first failure with its text; files of the operations that ran stay in the job folder
// and nothing is registered then.
Result<Json> execute_media_edit(const state::AppHandle& app, AppState& state,
                                const std::optional<std::string>& session_id, const Json& request);

// The source file an agent media operation names: "sourcePath", else "path", else
// "toolPath" (the first key present decides), trimmed, backslashes read as "/", a
// relative path taken from the workspace folder. Fails with "<operation> requires
// sourcePath" (no such key, or not text), "<operation> requires a non-empty sourcePath",
// the workspace folder's error, or "<operation> source file not found: <path>" unless
// it names an existing regular file.
Result<std::filesystem::path> media_operation_source_path(AppState& state, const Json& request,
                                                          std::string_view operation);

// The request that runs ffmpeg once: `program`, "-nostdin" and `args`, in `working_folder`,
// stopped after `kMediaEditRunTimeoutMs`, checked for exit code 0 and for `output_path`
// as a file afterwards.
cli_runtime::types::CliExecuteRequest media_edit_cli_request(std::string_view program,
                                                             const std::optional<std::string>& session_id,
                                                             const std::filesystem::path& working_folder,
                                                             const std::filesystem::path& output_path,
                                                             const std::vector<std::string>& args);

// Runs ffmpeg once through the CLI runtime's managed execution. A missing ffmpeg gives
// the lookup's text unchanged; any failure of the run "ffmpeg failed: " and the CLI
// runtime's text.
Result<void> run_ffmpeg_args(const state::AppHandle& app, AppState& state,
                             const std::optional<std::string>& session_id,
                             const std::filesystem::path& working_folder, const std::filesystem::path& output_path,
                             const std::vector<std::string>& args);

// "/output/kind" else "outputKind", trimmed and ASCII-lowered when it is non-blank text;
// otherwise "auto".
std::string output_kind(const Json& request);

// The operation's non-blank "inputPath", else the current output; fails with
// "operation requires inputPath or previous output".
Result<std::string> operation_input_path(const Json& operation, const std::optional<std::string>& current_output);

// "<job folder>/NN-<stem>-<ms>.mp4": NN the 1-based position with at least two digits,
// ms a per-process unique millisecond value. The stem is the label made safe (ASCII
// letters, digits and "_" kept, everything else "-", "-" trimmed from both ends, then
// cut to 32 characters) or `default_stem` when that leaves nothing.
std::filesystem::path media_edit_output_path(const std::filesystem::path& job_folder, std::size_t operation_index,
                                             std::string_view default_stem,
                                             const std::optional<std::string>& label);

// The text ffmpeg is handed for an input path: "file:" and the absolute path (a relative
// one counts from `working_folder`). Fails with "media.edit input must be an existing
// local file: <text>" unless it names an existing regular file, so URLs ("http://…"),
// protocols ("concat:…") and standard input ("-") never reach ffmpeg.
Result<std::string> media_edit_input_argument(std::string_view path, const std::filesystem::path& working_folder);

// Adds one media asset per output (ids "media-edit-<ms>", with "-k" when there are
// several), appended in output order to the store's media assets in one store write,
// then rewrites the media catalogue. Hashes and poster frames are made before the store
// is locked; a failing one leaves its field empty.
Result<std::vector<store::MediaAssetRecord>> register_media_edit_assets(const state::AppHandle& app, AppState& state,
                                                                 const std::vector<std::string>& outputs,
                                                                 const Json& request, std::string_view job_id);

}  // namespace vantor::commands::media_edit
