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
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Recipes of ffmpeg operations on a video package's own assets: trim, mute, speed,
// concat, crop_scale and replace_audio, run one after another. Each run writes one new
// MP4 into the package's "cache/ai-edits" folder and, unless an operation names its own
// input, works on the previous run's output; source assets are never changed and the
// outputs of the runs done are never deleted, whether the recipe succeeds or fails (what
// a failed run left, half written or without streams, is removed). Texts the user reads
// are Chinese.
namespace vantor::manuscripts {

// Upper bound of one ffmpeg run; the process group is killed when it passes.
inline constexpr std::int64_t kFfmpegRunTimeoutMs = 30LL * 60 * 1000;

struct FfmpegRecipeResult {
  std::string output_path;      // the last run's output (or the single input of a last concat)
  std::vector<Json> artifacts;  // one record per ffmpeg run, in order
};

// Runs the operations (a JSON array; anything else counts as empty) in order and stops
// at the first failure with its text. Inputs are the operation's "inputPath", else its
// "assetId" looked up in `asset_items`, else the previous output; each input must be an
// existing regular file inside the workspace (relative paths count from the package
// folder), since the recipe may come from the model, and reaches ffmpeg as an absolute
// "file:" path. Every run goes through `run_ffmpeg_args`. `session_label` names the runs
// ("manuscript-video:" and the package's path). An empty recipe fails with
// "ffmpeg_edit 没有生成任何输出".
Result<FfmpegRecipeResult> execute_ffmpeg_edit_recipe(const state::AppHandle& app, AppState& state,
                                                      std::string_view session_label,
                                                      const std::filesystem::path& package_folder,
                                                      const std::vector<Json>& asset_items, const Json& operations);

// A copy of the package state's "/assets/items" array; empty when it is missing or not
// an array.
std::vector<Json> ffmpeg_asset_items(const Json& package_state);

// The path text of the first item whose "assetId" (else "id") equals `asset_id`: its
// first text among "absolutePath", "mediaPath", "previewUrl", "relativePath" and "src",
// as stored. The first matching item decides even when it has no path. Fails with
// "未找到素材 `<id>` 的可用路径".
Result<std::string> resolve_ffmpeg_asset_path(const std::vector<Json>& asset_items, std::string_view asset_id);

// The input of every operation but concat: "inputPath", else the asset "assetId", else
// `current_output`; "当前操作缺少输入视频，请提供 assetId 或 inputPath" when none applies.
Result<std::string> ffmpeg_operation_input_path(const Json& operation, const std::optional<std::string>& current_output,
                                                const std::vector<Json>& asset_items);

// "<package>/cache/ai-edits/NN-<kind>-<ms>.mp4" with NN the 1-based position (at least
// two digits) and ms a per-process unique millisecond value; creates the folder.
Result<std::filesystem::path> ffmpeg_output_path(const std::filesystem::path& package_folder,
                                                 std::size_t operation_index, std::string_view kind);

// Runs ffmpeg once with "-nostdin" and `args` (without the program) in the package
// folder through the CLI runtime's managed execution (session `session_label`, runtime
// "video-editor", tool "ffmpeg", at most `kFfmpegRunTimeoutMs`), checked for exit code 0
// and for `output_path` as a file. A failed run answers "执行 ffmpeg 失败: " and the CLI
// runtime's text; a missing ffmpeg answers the lookup's text unchanged.
Result<void> run_ffmpeg_args(const state::AppHandle& app, AppState& state, std::string_view session_label,
                             const std::filesystem::path& package_folder, std::string_view output_path,
                             const std::vector<std::string>& args);

// The sum of the "durationMs" integers of the "trim" operations when it is positive;
// else the last "durationMs" integer of any operation; else `fallback` (0 when negative).
std::int64_t ffmpeg_recipe_duration_ms(const Json& operations, std::int64_t fallback);

// Every "assetId", "assetIds" text element and "audioAssetId" of the operations,
// trimmed, first occurrence kept, in order.
std::vector<std::string> ffmpeg_recipe_source_asset_ids(const Json& operations);

}  // namespace vantor::manuscripts
