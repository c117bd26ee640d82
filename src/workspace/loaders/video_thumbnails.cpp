/*
 * Finds or makes the poster JPEG of a local video and hands back its file URL. A request is
 * narrowed to an existing video file, hashed to a cache name from its path, size and modification
 * time, and then looked up in the thumbnails folder under a lock for that name. On a miss ffmpeg
 * writes a temporary file beside the target, and a rename publishes it. The lookup has to stay
 * inside the lock, since a waiting request relies on it to find the frame the first one made.
 */
#include "workspace/loaders/video_thumbnails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/siphash.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "ffmpeg_runtime/media_binary.h"
#include "helpers/manuscript_package_paths.h"
#include "migration/legacy_import.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;

namespace {

// ffmpeg reads one frame; a hung decoder must not hold a channel call forever.
constexpr std::chrono::milliseconds kVideoThumbnailTimeLimit{60'000};

void video_thumbnail_error_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Used where a thumbnail could not be made; request, cache-hit and success lines go to standard
// error alone and stay out of the debug log.
void video_thumbnail_error_and_debug(AppState& state, const std::string& line) {
  video_thumbnail_error_line(line);
  append_debug_log_state(state, line);
}

// The error_code overload turns a lookup failure into false instead of an exception.
bool is_regular_file_quietly(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The signal is tested first, because a killed process has no exit code of its own: signal 9 gives
// "signal: 9", a plain exit with 1 gives "exit status: 1".
std::string exit_status_text(const platform::process::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit status: {}", status.code);
}

// One ffmpeg run per cache name at a time: a second request for the same video waits
// for the first and then finds its thumbnail in the cache. Entries live as long as the
// process; there is one per distinct video version asked for.
std::shared_ptr<std::mutex> video_thumbnail_key_lock(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  // `guard` covers the map lookup alone and is released on return, so different videos can be
  // worked on side by side; the caller locks the returned mutex itself.
  std::lock_guard hold(guard);
  auto& lock = locks[key];
  // operator[] adds a null pointer for a new key, which is filled here once.
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

}  // namespace

constexpr std::string_view kNoSpaceLeft = "No space left on device";

// An edited or replaced video gets a new name through its size and time, so its old frame is no
// longer found. When stat fails, the path alone decides the name.
std::string video_thumbnail_cache_key(const fs::path& source) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write(utf8_lossy(source.string()));
  // 0xFF cannot occur in UTF-8, so it marks where the path ends and the numbers begin.
  hasher.write_byte(0xFF);
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0) {
    hasher.write_u64_le(static_cast<std::uint64_t>(info.st_size));
    // A time before 1970 is left out, and the name then rests on path and size.
    if (info.st_mtim.tv_sec >= 0) {
      hasher.write_u64_le(static_cast<std::uint64_t>(info.st_mtim.tv_sec));
      const auto nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
      // Feeds the nanoseconds low byte first: 0x01020304 goes in as 04, 03, 02, 01. Changing the
      // order of bytes or fields would leave the frames already cached under names nobody asks
      // for.
      for (int shift = 0; shift < 32; shift += 8) hasher.write_byte(static_cast<std::uint8_t>(nanos >> shift));
    }
  }
  return hex16(hasher.finish());
}

std::optional<std::string> ensure_video_thumbnail_for_path(const state::AppHandle& app, AppState& state,
                                                           const fs::path& path, std::string* failure) {
  const fs::path source = migration::normalize_legacy_workspace_path(path);
  const std::string kind = guess_mime_and_kind(source).kind;
  const bool exists = is_regular_file_quietly(source);
  video_thumbnail_error_line(fmt::format("[video-thumbnail] request path={} normalized={} kind={} exists={}",
                                         utf8_lossy(path.string()), utf8_lossy(source.string()), kind, exists));
  // Anything but a present video ends here, before the thumbnails folder is created or ffmpeg is
  // looked up; `failure` stays as the caller set it.
  if (kind != "video" || !exists) {
    append_debug_log_state(state, fmt::format("[video-thumbnail] skip path={} kind={} exists={}",
                                              utf8_lossy(source.string()), kind, exists));
    return std::nullopt;
  }
  Result<fs::path> media = media_root(state);
  if (!media) {
    video_thumbnail_error_and_debug(state, "[video-thumbnail] media root failed: " + media.error().message());
    return std::nullopt;
  }
  const fs::path folder = *media / "thumbnails";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    video_thumbnail_error_and_debug(state, fmt::format("[video-thumbnail] create thumbnail dir failed dir={} error={}",
                                                       utf8_lossy(folder.string()), io_error_text(error)));
    if (failure != nullptr) *failure = io_error_text(error);
    return std::nullopt;
  }
  const std::string key = video_thumbnail_cache_key(source);
  const fs::path output = folder / (key + ".jpg");
  const std::shared_ptr<std::mutex> key_lock = video_thumbnail_key_lock(key);
  // Held until return, ffmpeg run included, so a second caller for this key may wait for the whole
  // run.
  std::lock_guard one_run(*key_lock);
  if (is_regular_file_quietly(output)) {
    video_thumbnail_error_line(fmt::format("[video-thumbnail] cache hit source={} thumbnail={}",
                                           utf8_lossy(source.string()), utf8_lossy(output.string())));
    return helpers::file_url_for_path(output);
  }
  Result<fs::path> ffmpeg = ffmpeg_runtime::resolve_media_binary(&app, "ffmpeg");
  if (!ffmpeg) {
    video_thumbnail_error_and_debug(state, "[video-thumbnail] ffmpeg resolve failed: " + ffmpeg.error().message());
    return std::nullopt;
  }
  video_thumbnail_error_line(fmt::format("[video-thumbnail] run ffmpeg={} source={} output={}",
                                         utf8_lossy(ffmpeg->string()), utf8_lossy(source.string()),
                                         utf8_lossy(output.string())));
  platform::process::ProcessOptions options;
  // An absolute path keeps ffmpeg from reading a protocol prefix ("concat:", "http:")
  // out of a file name.
  std::error_code absolute_error;
  fs::path input = fs::absolute(source, absolute_error);
  // A leading "./" serves the same end when no absolute path can be formed: "concat:a.mp4" becomes
  // "./concat:a.mp4".
  if (absolute_error) input = fs::path(".") / source;
  // ffmpeg writes a private sibling that is renamed into place once complete: the cache
  // is trusted by existence alone, so a frame cut short (a crash, two requests at once)
  // must never appear under the final name.
  const fs::path partial = folder / fmt::format("{}.{}-{}.part.jpg", output.stem().string(), ::getpid(), unique_ms());
  // The quotes in the scale filter are for ffmpeg's own parser, which would otherwise take the
  // comma in min() as the start of the next filter. 1920x1080 becomes 640x360, and a video 320
  // pixels wide keeps its width; -2 picks a proportional even height. -ss stands before -i so that
  // ffmpeg seeks in the input instead of decoding up to that point.
  options.argv = {ffmpeg->string(), "-v", "error", "-nostdin", "-y", "-ss", "00:00:00.5", "-i", input.string(),
                  "-frames:v", "1", "-vf", "scale='min(640,iw)':-2,format=yuvj420p", "-q:v", "3",
                  partial.string()};
  options.timeout = kVideoThumbnailTimeLimit;
  Result<platform::process::ProcessOutput> run = platform::process::run_process(options);
  if (!run) {
    video_thumbnail_error_and_debug(state, "[video-thumbnail] spawn failed: " + run.error().message());
    return std::nullopt;
  }
  // ffmpeg can exit with 0 without writing a frame, for instance when the video ends before 0.5 s,
  // so the file itself is checked too. Source and target of the rename share a folder, so the
  // final name appears in one step.
  if (run->status.success() && !run->timed_out && is_regular_file_quietly(partial)) {
    fs::rename(partial, output, error);
  }
  // `error` was left clear by create_directories, so here it can only hold a rename failure.
  if (!error && run->status.success() && !run->timed_out && is_regular_file_quietly(output)) {
    video_thumbnail_error_line(fmt::format("[video-thumbnail] success source={} thumbnail={}",
                                           utf8_lossy(source.string()), utf8_lossy(output.string())));
    return helpers::file_url_for_path(output);
  }
  video_thumbnail_error_and_debug(
      state, fmt::format("[video-thumbnail] failed status={} source={} output={} stderr={}",
                         run->timed_out ? std::string("timed out") : exit_status_text(run->status),
                         utf8_lossy(source.string()), utf8_lossy(output.string()),
                         std::string(trim_text(utf8_lossy(run->stderr_text)))));
  // ffmpeg names a write the disk could not take in the system's words.
  if (failure != nullptr && utf8_lossy(run->stderr_text).find(kNoSpaceLeft) != std::string::npos) {
    *failure = std::string(kNoSpaceLeft);
  } else if (failure != nullptr && error) {
    *failure = io_error_text(error);
  }
  // Comes last because it overwrites `error`, whose rename text is read above. The partial file
  // may not exist, so the outcome is ignored.
  fs::remove(partial, error);
  return std::nullopt;
}

}  // namespace vantor::workspace::loaders
