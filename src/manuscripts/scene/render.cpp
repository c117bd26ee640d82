#include "manuscripts/scene/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/types/enums.h"
#include "helpers/prompt_library.h"
#include "platform/dirs.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts::scene {

namespace fs = std::filesystem;
namespace cli = cli_runtime::types;

namespace {

constexpr std::string_view kProgressEvent = "manuscripts:render-progress";
constexpr std::string_view kProgressPrefix = "__REMOTION_PROGRESS__";
constexpr auto kRenderPollInterval = std::chrono::milliseconds(120);
// A long video at full quality takes a while; a script that hangs must still end.
constexpr auto kRenderTimeLimit = std::chrono::hours(2);
// What the render keeps of the end of each output stream, in characters (and the bytes
// of collected error lines).
constexpr std::size_t kRenderTailBytes = 256000;
// How much of the error log one read takes.
constexpr std::size_t kRenderLogSliceBytes = 1 << 20;
// An execution recorded as completed gets its verification recorded right after; the
// render waits this long for it before it takes the record as it is.
constexpr std::int64_t kRenderVerificationSettleMs = 5000;
// After a cancellation at the time limit, how long the run may take to be recorded as
// ended before the render gives up waiting for it.
constexpr std::int64_t kRenderStopGraceMs = 10000;
constexpr int kPropsNameAttempts = 16;

std::mutex render_override_lock;
std::optional<fs::path> render_root_override;
std::optional<std::chrono::milliseconds> render_time_limit_override;
RenderLauncher render_launcher_override;

std::chrono::milliseconds render_time_limit() {
  std::lock_guard guard(render_override_lock);
  return render_time_limit_override.value_or(kRenderTimeLimit);
}

// The render's props file: created exclusively (no other writer, no planted link),
// readable by this user only, and removed when the render ends whichever way it ends.
class RenderPropsFile {
 public:
  static Result<RenderPropsFile> write(const Json& scene) {
    const fs::path folder = platform::dirs::temp_dir();
    const std::string text = dump_pretty(scene);
    for (int attempt = 0; attempt < kPropsNameAttempts; ++attempt) {
      const fs::path candidate = folder / fmt::format("vantor-remotion-{}.json", unique_ms());
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return fail(last_os_error());
      }
      RenderPropsFile file(candidate);
      std::string_view rest = text;
      while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          std::string error = last_io_error_text();
          ::close(fd);
          return fail(std::move(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
      }
      if (::close(fd) != 0) return fail(last_os_error());
      return file;
    }
    return fail(os_error(std::make_error_code(std::errc::file_exists)));
  }

  RenderPropsFile(RenderPropsFile&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  RenderPropsFile& operator=(RenderPropsFile&&) = delete;
  ~RenderPropsFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit RenderPropsFile(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Up to `limit` bytes of the log from byte `offset` on; a log not written yet reads as
// nothing.
Result<std::string> read_render_log_from(const std::optional<std::string>& path, std::uint64_t offset,
                                         std::size_t limit) {
  if (!path) return std::string();
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return fail(last_os_error());
  }
  std::string bytes(limit, '\0');
  std::size_t taken = 0;
  while (taken < limit) {
    const ssize_t count = ::pread(fd, bytes.data() + taken, limit - taken, static_cast<off_t>(offset + taken));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::string error = last_io_error_text();
      ::close(fd);
      return fail(std::move(error));
    }
    if (count == 0) break;
    taken += static_cast<std::size_t>(count);
  }
  ::close(fd);
  bytes.resize(taken);
  return bytes;
}

std::string_view status_display_name(cli::CliExecutionStatus status) {
  switch (status) {
    case cli::CliExecutionStatus::pending: return "Pending";
    case cli::CliExecutionStatus::awaiting_escalation: return "AwaitingEscalation";
    case cli::CliExecutionStatus::running: return "Running";
    case cli::CliExecutionStatus::completed: return "Completed";
    case cli::CliExecutionStatus::failed: return "Failed";
    case cli::CliExecutionStatus::cancelled: return "Cancelled";
  }
  return "Failed";
}

// Follows the error output of one run of the script: the progress lines and the other
// lines it wrote there.
class RenderExecutionWatch {
 public:
  RenderExecutionWatch(const state::AppHandle* app, std::optional<std::string_view> file_path,
                       const fs::path& output_path)
      : app_(app), file_path_(file_path), output_path_(output_path) {}

  // Lines are read once they are complete, so a line the script wrote in two pieces is
  // read whole; at the end the unfinished rest is a line.
  void take_stderr(std::string_view bytes, bool ended) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t newline = pending_.find('\n'); newline != std::string::npos;
         newline = pending_.find('\n', start)) {
      std::string_view line(pending_.data() + start, newline - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      take_line(line);
      start = newline + 1;
    }
    pending_.erase(0, start);
    // A script that never ends its line must not grow this without bound.
    if ((ended || pending_.size() > kRenderTailBytes) && !pending_.empty()) {
      take_line(pending_);
      pending_.clear();
    }
  }

  void add_line(std::string line) {
    output_bytes_ += line.size() + 1;
    output_lines_.push_back(std::move(line));
    while (output_bytes_ > kRenderTailBytes && output_lines_.size() > 1) {
      output_bytes_ -= output_lines_.front().size() + 1;
      output_lines_.erase(output_lines_.begin());
    }
  }

  // The collected lines, else the trimmed error output.
  std::string failure_text(std::string_view stderr_tail) const {
    if (!output_lines_.empty()) {
      std::string text;
      for (const std::string& line : output_lines_) {
        if (!text.empty()) text += '\n';
        text += line;
      }
      return text;
    }
    return std::string(trim_text(stderr_tail));
  }

 private:
  void take_line(std::string_view line) {
    if (line.size() >= kProgressPrefix.size() && line.starts_with(kProgressPrefix)) {
      if (!file_path_ || app_ == nullptr) return;
      auto progress = parse_json(line.substr(kProgressPrefix.size()));
      if (!progress) return;
      const Json* stage = json_member(&*progress, "stitchStage");
      emit_remotion_render_progress(*app_, *file_path_, "running",
                                    json_whole_i64(json_member(&*progress, "percent")).value_or(0),
                                    stage != nullptr && stage->is_string() ? stage->get<std::string>() : "处理中",
                                    output_path_, std::nullopt);
      return;
    }
    if (!is_blank(line)) add_line(std::string(line));
  }

  const state::AppHandle* app_;
  std::optional<std::string_view> file_path_;
  const fs::path& output_path_;
  std::string pending_;
  std::vector<std::string> output_lines_;
  std::size_t output_bytes_ = 0;
};

// Cancels the execution when the render leaves before it has ended (waiting for
// approval, not started, stopped at the time limit, a failed poll), so the props file
// that is removed next is never taken away from a run that could still start or go on.
class RenderExecutionStop {
 public:
  RenderExecutionStop(const state::AppHandle& app, AppState& state, std::string id)
      : app_(app), state_(state), id_(std::move(id)) {}
  RenderExecutionStop(const RenderExecutionStop&) = delete;
  RenderExecutionStop& operator=(const RenderExecutionStop&) = delete;
  ~RenderExecutionStop() {
    if (!ended_) (void)cli_runtime::executor::cancel_cli_execution(app_, state_, id_);
  }
  void ended() { ended_ = true; }

 private:
  const state::AppHandle& app_;
  AppState& state_;
  std::string id_;
  bool ended_ = false;
};

Result<cli::CliExecutionRecord> launch_render_execution(const state::AppHandle& app, AppState& state,
                                                        cli::CliExecuteRequest request) {
  RenderLauncher launcher;
  {
    std::lock_guard guard(render_override_lock);
    launcher = render_launcher_override;
  }
  if (launcher) return launcher(app, state, std::move(request));
  return cli_runtime::executor::execute_cli_command(app, state, std::move(request));
}

}  // namespace

void set_remotion_render_root_override(std::optional<fs::path> root) {
  std::lock_guard guard(render_override_lock);
  render_root_override = std::move(root);
}

void set_remotion_render_time_limit_override(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard guard(render_override_lock);
  render_time_limit_override = limit;
}

void set_remotion_render_launcher_override(RenderLauncher launcher) {
  std::lock_guard guard(render_override_lock);
  render_launcher_override = std::move(launcher);
}

void emit_remotion_render_progress(const state::AppHandle& app, std::string_view file_path, std::string_view status,
                                   std::int64_t percent, std::string_view stage, const fs::path& output_path,
                                   const std::optional<std::string>& error) {
  const Json payload = {{"error", error ? Json(*error) : Json(nullptr)},
                        {"filePath", file_path},
                        {"outputPath", output_path.string()},
                        {"percent", static_cast<std::uint64_t>(std::clamp<std::int64_t>(percent, 0, 100))},
                        {"stage", stage},
                        {"status", status}};
  state::emit_best_effort(app, kProgressEvent, payload);
}

Result<RemotionRenderScript> locate_remotion_render_script() {
  std::vector<fs::path> roots;
  {
    std::lock_guard guard(render_override_lock);
    if (render_root_override) roots.push_back(*render_root_override);
  }
  if (roots.empty()) {
    roots = helpers::vantor_bundled_resource_roots();
    roots.push_back(helpers::vantor_project_root());
  }
  for (const fs::path& root : roots) {
    const fs::path script = root / "remotion" / "render.mjs";
    std::error_code error;
    if (fs::is_regular_file(script, error)) return RemotionRenderScript{script, root};
  }
  return fail(fmt::format("Remotion render script not found: {}", (roots.back() / "remotion" / "render.mjs").string()));
}

Result<Json> render_remotion_video(AppState& state, const Json& scene, const fs::path& output_path,
                                   std::optional<double> scale, const state::AppHandle* app,
                                   std::optional<std::string_view> file_path) {
  auto located = locate_remotion_render_script();
  if (!located) return fail(std::move(located.error()));
  auto props = RenderPropsFile::write(scene);
  if (!props) return fail(std::move(props.error()));
  if (output_path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(output_path.parent_path(), error);
    if (error) return fail(os_error(error));
  }

  const bool reports = app != nullptr && file_path.has_value();
  if (reports) emit_remotion_render_progress(*app, *file_path, "running", 0, "准备导出", output_path, std::nullopt);
  // Once "running" was announced the front end waits for an end, so every way out of
  // the render from here on tells it.
  const auto stop = [&](std::string error) -> Result<Json> {
    if (reports) emit_remotion_render_progress(*app, *file_path, "error", 0, "导出失败", output_path, error);
    return fail(std::move(error));
  };

  std::vector<std::string> argv = {"node", located->script.string(), props->path().string(), output_path.string()};
  if (scale && std::isfinite(*scale) && *scale > 0.0) argv.push_back(fmt::format("{:.6f}", *scale));
  if (app == nullptr) return stop("Remotion render requires an app handle");

  const auto time_limit = render_time_limit();
  cli::CliExecuteRequest request;
  request.session_id = file_path ? fmt::format("manuscript-video:{}", *file_path) : "manuscript-video:remotion";
  request.runtime_id = "video-editor";
  request.tool_id = "node";
  request.argv = std::move(argv);
  request.cwd = located->working_folder.string();
  request.use_pty = true;
  // The scene was written by a model or the editor and names the media the script (and
  // its ffmpeg) reads, so the render runs confined: the workspace, the script's folder
  // and the props file read-only, only the export's folder writable (often outside the
  // workspace, where the user asked for it), no network.
  request.execution_mode = cli::CliExecutionMode::unrestricted;
  std::error_code absolute_error;
  request.confinement = cli::CliExecuteRequest::AppProgramConfinement{
      .read_paths = {props->path().string()},
      .write_paths = {fs::absolute(output_path, absolute_error).parent_path().lexically_normal().string()}};
  request.verification_rules.push_back(cli::CliVerifyRule{cli::CliVerifyRule::ExitCode{0}});
  request.verification_rules.push_back(cli::CliVerifyRule{cli::CliVerifyRule::FileExists{output_path.string()}});
  request.time_limit = time_limit;
  auto started = launch_render_execution(*app, state, std::move(request));
  if (!started) return stop(started.error().message());
  const std::string id = started->id;
  RenderExecutionStop execution_stop(*app, state, id);

  RenderExecutionWatch watch(app, file_path, output_path);
  std::uint64_t processed = 0;  // bytes of the error log read so far
  const std::int64_t deadline = monotonic_ms() + time_limit.count();
  bool timed_out = false;
  std::optional<std::int64_t> settle_until;
  cli::CliExecutionSnapshot last;
  while (true) {
    if (auto refreshed = cli_runtime::executor::refresh_cli_execution(*app, id); !refreshed) {
      return stop(refreshed.error().message());
    }
    auto snapshot = cli_runtime::process_store::load_cli_execution_snapshot(state, id, kRenderTailBytes);
    if (!snapshot) {
      // A log caught in the middle of a character is not text yet; while the run goes
      // on, the next poll reads it whole.
      auto record = cli_runtime::process_store::find_cli_execution(state, id);
      if (record && *record && (*record)->status == cli::CliExecutionStatus::running &&
          monotonic_ms() < deadline) {
        std::this_thread::sleep_for(kRenderPollInterval);
        continue;
      }
      return stop(snapshot.error().message());
    }
    if (!*snapshot) return stop("cli execution not found after launch: " + id);
    last = std::move(**snapshot);
    const cli::CliExecutionStatus status = last.execution.status;

    // Only what was added to the log since the last poll is read, counted in bytes of
    // the log itself, so nothing is skipped or read twice however long the log grows.
    while (true) {
      auto fresh = read_render_log_from(last.execution.stderr_path, processed, kRenderLogSliceBytes);
      if (!fresh) return stop(fresh.error().message());
      processed += fresh->size();
      watch.take_stderr(*fresh, false);
      if (fresh->size() < kRenderLogSliceBytes) break;
    }

    if (status == cli::CliExecutionStatus::running) {
      if (!timed_out && monotonic_ms() >= deadline) {
        timed_out = true;
        (void)cli_runtime::executor::cancel_cli_execution(*app, state, id);
        continue;
      }
      if (timed_out && monotonic_ms() >= deadline + kRenderStopGraceMs) break;
      std::this_thread::sleep_for(kRenderPollInterval);
      continue;
    }
    if (status == cli::CliExecutionStatus::completed &&
        (last.execution.verification_status == cli::CliVerificationStatus::unknown ||
         last.execution.verification_status == cli::CliVerificationStatus::pending)) {
      if (!settle_until) settle_until = monotonic_ms() + kRenderVerificationSettleMs;
      if (monotonic_ms() < *settle_until) {
        std::this_thread::sleep_for(kRenderPollInterval);
        continue;
      }
    }
    break;
  }
  watch.take_stderr("", true);
  const cli::CliExecutionStatus status = last.execution.status;
  if (cli::is_final(status)) execution_stop.ended();

  if (timed_out) {
    watch.add_line(fmt::format("Remotion render stopped after the time limit of {} s",
                               std::chrono::ceil<std::chrono::seconds>(time_limit).count()));
  }
  if (!timed_out && status == cli::CliExecutionStatus::completed &&
      last.execution.verification_status != cli::CliVerificationStatus::failed) {
    const std::string output(trim_text(last.stdout_tail));
    if (reports) emit_remotion_render_progress(*app, *file_path, "done", 100, "导出完成", output_path, std::nullopt);
    if (output.empty()) return Json{{"outputLocation", output_path.string()}, {"success", true}};
    auto result = workspace::parse_json_value_from_text(output);
    if (!result) return fail("Remotion renderer returned invalid JSON");
    return std::move(*result);
  }
  std::string failure = watch.failure_text(last.stderr_tail);
  // A run whose log could not be written (a full disk) said what failed where nobody
  // can read it; the reason the log failed is then the one to give.
  if (const Json* log_error = json_member(last.execution.metadata ? &*last.execution.metadata : nullptr, "logError");
      failure.empty() && log_error != nullptr && log_error->is_string()) {
    failure = fmt::format("Remotion render failed and its output could not be logged: {}",
                          log_error->get<std::string>());
  }
  if (reports) emit_remotion_render_progress(*app, *file_path, "error", 0, "导出失败", output_path, failure);
  if (!failure.empty()) return fail(std::move(failure));
  return fail(fmt::format("Remotion render failed with status {}", status_display_name(status)));
}

}  // namespace vantor::manuscripts::scene
