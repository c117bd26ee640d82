/*
 * Renders a Remotion scene to a video by running a Node script as a child process and sending its
 * progress out as events. `render_remotion_video` finds the script, writes the scene to a
 * temporary props file, runs the script and turns its exit, stdout and output file into a result.
 * Meanwhile `run_render_execution` polls both pipes and feeds a `RenderExecutionWatch`, which
 * sends progress lines on and keeps other stderr lines as failure text. The call blocks until the
 * script ends or the time limit stops it. The overrides are shared between threads under one
 * mutex.
 */
#include "commands/manuscripts/scene/render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "helpers/markdown.h"
#include "helpers/prompt_library.h"
#include "platform/dirs.h"
#include "platform/process.h"

namespace vantor::commands::manuscripts::scene {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressEvent = "manuscripts:render-progress";
constexpr std::string_view kProgressPrefix = "__REMOTION_PROGRESS__";
// Also the longest pause between two reads, so it bounds how late a progress line or the script's
// exit is noticed.
constexpr auto kRenderPollInterval = std::chrono::milliseconds(120);
// A long video at full quality takes a while; a script that hangs must still end.
constexpr auto kRenderTimeLimit = std::chrono::hours(2);
// What the script printed last, as much as the render keeps of each stream.
constexpr std::size_t kRenderTailBytes = 256000;
// After the script has exited, how long its last output may take to arrive.
constexpr std::int64_t kRenderDrainMs = 2000;
// Tries for a free props file name before the write gives up with a file-exists error.
constexpr int kPropsNameAttempts = 16;

// Guards both overrides below; hold it for every read as well as every write.
std::mutex render_override_lock;
std::optional<fs::path> render_root_override;
std::optional<std::chrono::milliseconds> render_time_limit_override;

std::chrono::milliseconds render_time_limit() {
  std::lock_guard guard(render_override_lock);
  return render_time_limit_override.value_or(kRenderTimeLimit);
}

// Keeps the last `limit` bytes, starting at a character boundary.
void keep_tail(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  // With a limit of 4, the 6 bytes of "a€bc" give a cut at 2, inside the three-byte sign; the loop
  // moves it to 4 and "bc" remains. The result can thus be up to three bytes shorter than the
  // limit for valid UTF-8.
  std::size_t cut = text.size() - limit;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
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
        // The name is taken, so the next round asks for a new one; other errors would not go away
        // with another name.
        if (errno == EEXIST) continue;
        return fail(last_io_error_text());
      }
      // From here the object owns the file, so each early return below also deletes a half-written
      // one.
      RenderPropsFile file(candidate);
      std::string_view rest = text;
      while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          // The error text is taken before `close`, which may overwrite `errno`.
          std::string error = last_io_error_text();
          ::close(fd);
          return fail(std::move(error));
        }
        // `write` may accept only part of the text; the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(count));
      }
      // Some file systems report a failed write only at `close`, so its result counts too.
      if (::close(fd) != 0) return fail(last_io_error_text());
      return file;
    }
    return fail(io_error_text(std::make_error_code(std::errc::file_exists)));
  }

  // Emptying the source path hands over the duty to delete: the moved-from object's destructor
  // sees an empty path and leaves the file alone. Without it, returning the object from `write`
  // could remove the file before the script reads it.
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

// Appends what the pipe has ready without waiting for more; false once it has ended.
// A flood of output is taken a slice at a time so the caller keeps its own pace.
bool read_ready_output(int fd, std::string& out) {
  constexpr std::size_t kSliceBytes = 4 << 20;
  std::size_t taken = 0;
  while (taken < kSliceBytes) {
    // The zero timeout makes this a mere question whether data is there, so the `read` below does
    // not block on a quiet pipe.
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    // Nothing ready now, but the pipe is still open; the caller asks again on its next round.
    if (ready == 0) return true;
    char chunk[8192];
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
      out.append(chunk, static_cast<std::size_t>(count));
      taken += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 is the end of the stream, and a read error is treated alike. Bytes gathered
    // earlier in this call are still in `out`, so the caller must use them even when this returns
    // false.
    return false;
  }
  return true;
}

enum class RenderExecutionStatus { completed, failed };

std::string_view status_display_name(RenderExecutionStatus status) {
  return status == RenderExecutionStatus::completed ? "Completed" : "Failed";
}

// Follows one run of the script: its output tails, the progress lines on its error
// output, and the other lines it wrote there.
class RenderExecutionWatch {
 public:
  // The path view and `output_path` are kept, not copied, so both must outlive the watch.
  RenderExecutionWatch(const shell::AppHandle* app, std::optional<std::string_view> file_path,
                       const fs::path& output_path)
      : app_(app), file_path_(file_path), output_path_(output_path) {}

  void take_stdout(std::string_view bytes) {
    stdout_tail_.append(bytes);
    // Trimming waits until the tail has doubled: past 512000 bytes it is cut to about 256000.
    // Cutting on each small chunk would shift the whole buffer every time.
    if (stdout_tail_.size() > 2 * kRenderTailBytes) keep_tail(stdout_tail_, kRenderTailBytes);
  }

  // Lines are read once they are complete; at the end the unfinished rest is a line.
  void take_stderr(std::string_view bytes, bool ended) {
    stderr_tail_.append(bytes);
    if (stderr_tail_.size() > 2 * kRenderTailBytes) keep_tail(stderr_tail_, kRenderTailBytes);
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t newline = pending_.find('\n'); newline != std::string::npos;
         newline = pending_.find('\n', start)) {
      // The view points into `pending_`, which is why the handled lines are erased only after the
      // loop. The chunks "ab\ncd" and "e\n" yield the lines "ab" and "cde".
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
    // The extra 1 stands for the line break that `failure_text` puts between lines; the
    // subtraction below must match it.
    output_bytes_ += line.size() + 1;
    output_lines_.push_back(std::move(line));
    // The oldest lines go first, as the cause of a failure tends to be printed last. The newest
    // line stays even if it alone exceeds the limit.
    while (output_bytes_ > kRenderTailBytes && output_lines_.size() > 1) {
      output_bytes_ -= output_lines_.front().size() + 1;
      output_lines_.erase(output_lines_.begin());
    }
  }

  std::string stdout_tail() const {
    // The stored tail may hold up to twice the limit, so a copy is trimmed here and the watch
    // itself stays unchanged.
    std::string tail = stdout_tail_;
    keep_tail(tail, kRenderTailBytes);
    return tail;
  }

  // The collected lines, else the trimmed error output.
  std::string failure_text() const {
    if (!output_lines_.empty()) {
      std::string text;
      for (const std::string& line : output_lines_) {
        if (!text.empty()) text += '\n';
        text += line;
      }
      return text;
    }
    std::string tail = stderr_tail_;
    keep_tail(tail, kRenderTailBytes);
    return std::string(trim_text(tail));
  }

 private:
  void take_line(std::string_view line) {
    if (line.size() >= kProgressPrefix.size() && line.starts_with(kProgressPrefix)) {
      // Progress lines are dropped when there is nobody to tell, and so never end up in the
      // failure text.
      if (!file_path_ || app_ == nullptr) return;
      auto progress = parse_json(line.substr(kProgressPrefix.size()));
      if (!progress) return;
      const Json* stage = json_member(&*progress, "stitchStage");
      // Percent falls back to 0 and the stage to a general label, so a progress line lacking
      // either still produces an event.
      emit_remotion_render_progress(*app_, *file_path_, "running",
                                    json_whole_i64(json_member(&*progress, "percent")).value_or(0),
                                    stage != nullptr && stage->is_string() ? stage->get<std::string>() : "处理中",
                                    output_path_, std::nullopt);
      return;
    }
    if (!is_blank(line)) add_line(std::string(line));
  }

  const shell::AppHandle* app_;
  std::optional<std::string_view> file_path_;
  const fs::path& output_path_;
  std::string stdout_tail_;
  std::string stderr_tail_;
  std::string pending_;
  std::vector<std::string> output_lines_;
  std::size_t output_bytes_ = 0;
};

// The defaults describe a failed run, so an end counts as completed only once that is set
// explicitly.
struct RenderExecutionEnd {
  RenderExecutionStatus status = RenderExecutionStatus::failed;
  bool verification_failed = false;
  bool timed_out = false;
};

// Runs the script to its end. Fails only when it cannot be started.
Result<RenderExecutionEnd> run_render_execution(const std::vector<std::string>& argv, const fs::path& working_folder,
                                                const fs::path& output_path, RenderExecutionWatch& watch) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.cwd = working_folder;
  auto spawned = platform::process::ChildProcess::spawn(options);
  if (!spawned) return fail(std::move(spawned.error()));
  platform::process::ChildProcess& child = *spawned;
  // The script gets no input; closing stdin lets a read there see the end instead of waiting.
  child.close_stdin();

  bool stdout_open = child.stdout_fd() >= 0;
  bool stderr_open = child.stderr_fd() >= 0;
  const auto read_streams = [&] {
    if (stdout_open) {
      std::string fresh;
      // The flag may turn false in the same call that delivers the last bytes, so these are passed
      // on regardless.
      stdout_open = read_ready_output(child.stdout_fd(), fresh);
      watch.take_stdout(fresh);
    }
    if (stderr_open) {
      std::string fresh;
      stderr_open = read_ready_output(child.stderr_fd(), fresh);
      watch.take_stderr(fresh, false);
    }
  };

  RenderExecutionEnd end;
  platform::process::ExitStatus exit;
  const std::int64_t deadline = monotonic_ms() + render_time_limit().count();
  while (true) {
    // Reading comes before the exit check in each round: a script whose pipe is full blocks on its
    // write and would never exit.
    read_streams();
    if (auto status = child.try_wait()) {
      exit = *status;
      break;
    }
    if (monotonic_ms() >= deadline) {
      // The whole process group is killed, so helpers in the script's group end with it; the
      // `wait` after it collects the exit status.
      child.kill_group(SIGKILL);
      exit = child.wait();
      end.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kRenderPollInterval);
  }
  // The last lines may still be in the pipes; a helper the script left running could
  // hold them open, so this wait is bounded.
  const std::int64_t drain_until = monotonic_ms() + kRenderDrainMs;
  while ((stdout_open || stderr_open) && monotonic_ms() < drain_until) {
    read_streams();
    if (stdout_open || stderr_open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Flushes a last line that has no line break, which must happen before the failure text is asked
  // for.
  watch.take_stderr("", true);

  if (end.timed_out) {
    const auto limit = render_time_limit();
    // Rounded up to whole seconds, so a limit of 1500 ms reads as 2 s and a short one never as 0
    // s.
    watch.add_line(fmt::format("Remotion render stopped after the time limit of {} s",
                               std::chrono::ceil<std::chrono::seconds>(limit).count()));
  }
  // The timeout is tested as well because the script may exit with success just before the kill
  // reaches it.
  end.status = exit.success() && !end.timed_out ? RenderExecutionStatus::completed : RenderExecutionStatus::failed;
  std::error_code error;
  // `exists` answers false on a lookup error, so an output that cannot be checked counts as
  // absent.
  end.verification_failed = !exit.success() || !fs::exists(output_path, error);
  return end;
}

}  // namespace

// `nullopt` brings back the normal search for the script.
void set_remotion_render_root_override(std::optional<fs::path> root) {
  std::lock_guard guard(render_override_lock);
  render_root_override = std::move(root);
}

// `nullopt` brings back the two-hour limit. A running render keeps its deadline, which was
// computed when it started.
void set_remotion_render_time_limit_override(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard guard(render_override_lock);
  render_time_limit_override = limit;
}

// Sends one progress event. Percent is clamped, so 130 goes out as 100 and -5 as 0, and `error` is
// always present, as null when there is none.
void emit_remotion_render_progress(const shell::AppHandle& app, std::string_view file_path, std::string_view status,
                                   std::int64_t percent, std::string_view stage, const fs::path& output_path,
                                   const std::optional<std::string>& error) {
  const Json payload = {{"error", error ? Json(*error) : Json(nullptr)},
                        {"filePath", file_path},
                        {"outputPath", output_path.string()},
                        {"percent", static_cast<std::uint64_t>(std::clamp<std::int64_t>(percent, 0, 100))},
                        {"stage", stage},
                        {"status", status}};
  shell::emit_best_effort(app, kProgressEvent, payload);
}

Result<RemotionRenderScript> locate_remotion_render_script() {
  std::vector<fs::path> roots;
  {
    std::lock_guard guard(render_override_lock);
    // An override replaces the usual roots instead of being tried before them, so nothing else is
    // searched when it holds no script.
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
  // `roots` has at least one entry here, the override or the project root, so `back()` is valid;
  // only that last place is named in the message.
  return fail(fmt::format("Remotion render script not found: {}", (roots.back() / "remotion" / "render.mjs").string()));
}

Result<Json> render_remotion_video(AppState&, const Json& scene, const fs::path& output_path,
                                   std::optional<double> scale, const shell::AppHandle* app,
                                   std::optional<std::string_view> file_path) {
  auto located = locate_remotion_render_script();
  if (!located) return fail(std::move(located.error()));
  // This object must live until the script has ended, since its destructor deletes the file the
  // script reads.
  auto props = RenderPropsFile::write(scene);
  if (!props) return fail(std::move(props.error()));
  if (output_path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(output_path.parent_path(), error);
    if (error) return fail(io_error_text(error));
  }

  // Events need both an app handle and a file path; without the path the render still runs, but
  // silently.
  const bool reports = app != nullptr && file_path.has_value();
  if (reports) emit_remotion_render_progress(*app, *file_path, "running", 0, "准备导出", output_path, std::nullopt);
  // Once "running" was announced the front end waits for an end, so every way out of
  // the render from here on tells it.
  const auto stop = [&](std::string error) -> Result<Json> {
    // The event goes out first because the next line moves the text away.
    if (reports) emit_remotion_render_progress(*app, *file_path, "error", 0, "导出失败", output_path, error);
    return fail(std::move(error));
  };

  // The script takes its arguments by position: props file, output file, then an optional scale.
  std::vector<std::string> argv = {"node", located->script.string(), props->path().string(), output_path.string()};
  // A missing, non-finite, zero or negative scale is left out; 0.5 is passed as "0.500000".
  if (scale && std::isfinite(*scale) && *scale > 0.0) argv.push_back(fmt::format("{:.6f}", *scale));
  if (app == nullptr) return stop("Remotion render requires an app handle");

  RenderExecutionWatch watch(app, file_path, output_path);
  auto end = run_render_execution(argv, located->working_folder, output_path, watch);
  if (!end) return stop(std::move(end.error()));

  // A zero exit is not enough: the output file must exist too.
  if (end->status == RenderExecutionStatus::completed && !end->verification_failed) {
    const std::string output(trim_text(watch.stdout_tail()));
    if (reports) emit_remotion_render_progress(*app, *file_path, "done", 100, "导出完成", output_path, std::nullopt);
    // A script that prints nothing gets a minimal success object; otherwise the JSON it printed is
    // the answer.
    if (output.empty()) return Json{{"outputLocation", output_path.string()}, {"success", true}};
    auto result = helpers::parse_json_value_from_text(output);
    if (!result) return fail("Remotion renderer returned invalid JSON");
    return std::move(*result);
  }
  std::string failure = watch.failure_text();
  if (reports) emit_remotion_render_progress(*app, *file_path, "error", 0, "导出失败", output_path, failure);
  if (!failure.empty()) return fail(std::move(failure));
  // Reached only when the script left no text on stderr beyond blank and progress lines.
  return fail(fmt::format("Remotion render failed with status {}", status_display_name(end->status)));
}

}  // namespace vantor::commands::manuscripts::scene
