#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Rendering a package's scene to a video file with the render script run by `node` as a
// managed background execution of the CLI runtime.
namespace vantor::manuscripts::scene {

// Sends "manuscripts:render-progress" with {"error", "filePath", "outputPath",
// "percent" (clamped to 0..100), "stage", "status"}; a failed emission is ignored.
void emit_remotion_render_progress(const state::AppHandle& app, std::string_view file_path, std::string_view status,
                                   std::int64_t percent, std::string_view stage,
                                   const std::filesystem::path& output_path, const std::optional<std::string>& error);

// The render script and the folder it runs in.
struct RemotionRenderScript {
  std::filesystem::path script;
  std::filesystem::path working_folder;
};

// "remotion/render.mjs" of the first bundled resource root that has it, else of the
// project folder. Fails with "Remotion render script not found: <project script path>".
Result<RemotionRenderScript> locate_remotion_render_script();

// Renders `scene` to `output_path` and waits for the script's execution to end, polling
// it every 120 ms. The scene goes to the script through a props file in the temporary
// folder (a name of its own, mode 0600, removed afterwards). The script runs as a CLI
// runtime execution (session "manuscript-video:" and the file path, runtime
// "video-editor", tool "node"), checked for exit code 0 and the output file; an
// execution that waits for approval or has not started ends the render and is cancelled
// first, and one that outlives the time limit is cancelled. With `file_path`, progress
// read from the script's error output is reported as "manuscripts:render-progress"
// events ending in exactly one "done" or "error". Answers the JSON the script printed on
// success, or {"outputLocation", "success": true} when it printed nothing; fails with
// the script's error lines, else "Remotion render failed with status <status>".
Result<Json> render_remotion_video(AppState& state, const Json& scene, const std::filesystem::path& output_path,
                                   std::optional<double> scale, const state::AppHandle* app,
                                   std::optional<std::string_view> file_path);

// What starts the script's execution; `execute_cli_command` unless a test replaces it.
using RenderLauncher = std::function<Result<cli_runtime::types::CliExecutionRecord>(
    const state::AppHandle&, AppState&, cli_runtime::types::CliExecuteRequest)>;

// Tests: look for the script only in `root` ("remotion/render.mjs" below it, run in
// `root`), and stop renders after `limit`; nothing restores the usual values but
// passing none.
void set_remotion_render_root_override(std::optional<std::filesystem::path> root);
void set_remotion_render_time_limit_override(std::optional<std::chrono::milliseconds> limit);
void set_remotion_render_launcher_override(RenderLauncher launcher);

}  // namespace vantor::manuscripts::scene
