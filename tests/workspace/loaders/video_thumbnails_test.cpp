/*
 * Renders thumbnails of generated clips with ffmpeg and judges the result by the returned URL, the
 * files under media/thumbnails and the stderr log, which tells a cache hit from a run. Tests that
 * need a clip skip themselves when it cannot be made. The failure case changes PATH for the whole
 * process, so the old value goes back right after the call.
 */
#include "workspace/loaders/video_thumbnails.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// An application state over a temporary workspace and a handle whose PATH lookup can
// be pointed at a stand-in ffmpeg.
class VideoThumbnailTest : public ::testing::Test {
 protected:
  VideoThumbnailTest() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home_.root() / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_shared<AppState>(home_.root() / "cfg" / "vantor-state.json", std::move(store));
    app_ = std::make_shared<state::ManagedAppHandle>(std::make_shared<testing::EventRecorder>(), state_);
  }

  // Makes two seconds of a 1280x720 test pattern. The result is false both when ffmpeg cannot be
  // started and when it exits with an error.
  bool make_clip(const fs::path& clip) {
    fs::create_directories(clip.parent_path());
    platform::process::ProcessOptions make;
    make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720",
                 "-t", "2", clip.string()};
    auto made = platform::process::run_process(make);
    return made && made->status.success();
  }

  // Pairs the URL, empty when there is no thumbnail, with what the call logged. GoogleTest allows
  // one stderr capture at a time, so threads cannot share this helper; the parallel test captures
  // once around its workers instead.
  std::pair<std::optional<std::string>, std::string> thumbnail(const fs::path& clip) {
    ::testing::internal::CaptureStderr();
    auto url = workspace::loaders::ensure_video_thumbnail_for_path(*app_, *state_, clip);
    return {url, ::testing::internal::GetCapturedStderr()};
  }

  fs::path thumbnails() const { return home_.root() / "ws" / "media" / "thumbnails"; }

  // Declared first and so destroyed last, after the state and handle that use paths inside it.
  testing::TempHome home_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<state::ManagedAppHandle> app_;
};

// ffprobe prints the size as, for example, 640x360, which sscanf splits at the x. A failed probe
// gives {0, 0}, which cannot match an expected size.
std::pair<int, int> jpeg_size(const fs::path& file) {
  platform::process::ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                "-of", "csv=p=0:s=x", file.string()};
  auto run = platform::process::run_process(probe);
  if (!run || !run->status.success()) return {0, 0};
  int width = 0, height = 0;
  std::sscanf(run->stdout_text.c_str(), "%dx%d", &width, &height);
  return {width, height};
}

TEST_F(VideoThumbnailTest, FirstCallRendersSecondHitsTheCacheAndANewVersionGetsANewName) {
  const fs::path clip = home_.root() / "ws" / "clips" / "clip.mov";
  if (!make_clip(clip)) GTEST_SKIP() << "ffmpeg is not available";

  auto [url, log] = thumbnail(clip);
  ASSERT_TRUE(url) << log;
  std::smatch name;
  // The sixteen hex digits in the URL also name the file on disk, which is how the test finds it.
  ASSERT_TRUE(std::regex_search(*url, name, std::regex("/([0-9a-f]{16})\\.jpg$"))) << *url;
  const fs::path file = thumbnails() / (name[1].str() + ".jpg");
  // The 1280x720 clip comes out at half size with its shape kept.
  EXPECT_EQ(jpeg_size(file), (std::pair{640, 360}));
  EXPECT_NE(log.find("[video-thumbnail] run ffmpeg="), std::string::npos);
  // Without this check an empty folder would let the loop below pass without comparing anything.
  EXPECT_EQ(fs::directory_iterator(thumbnails()) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(thumbnails())) EXPECT_EQ(entry.path(), file);  // no leftovers

  auto [again, hit_log] = thumbnail(clip);
  EXPECT_EQ(again, url);
  EXPECT_NE(hit_log.find("[video-thumbnail] cache hit"), std::string::npos);
  EXPECT_EQ(hit_log.find("run ffmpeg"), std::string::npos);

  // Moves the modification time on without touching the content, so the new URL shows that the
  // name depends on that time. The explicit five seconds avoid relying on the file system's clock
  // resolution.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  auto [touched, touched_log] = thumbnail(clip);
  ASSERT_TRUE(touched) << touched_log;
  EXPECT_NE(touched, url);
}

TEST_F(VideoThumbnailTest, ParallelRequestsRunFfmpegOnceAndAFailingRunLeavesNothing) {
  const fs::path clip = home_.root() / "ws" / "clips" / "concat:x.mov";
  if (!make_clip(home_.root() / "ws" / "clips" / "plain.mov")) GTEST_SKIP() << "ffmpeg is not available";
  fs::copy_file(home_.root() / "ws" / "clips" / "plain.mov", clip);

  // A file name that looks like an ffmpeg protocol still reads as a file.
  ::testing::internal::CaptureStderr();
  std::vector<std::optional<std::string>> urls(4);
  std::vector<std::thread> workers;
  // Each worker writes its own element, and the vector is not resized while they run, so the
  // references stay valid.
  for (auto& url : urls) workers.emplace_back([&] { url = workspace::loaders::ensure_video_thumbnail_for_path(*app_, *state_, clip); });
  for (auto& worker : workers) worker.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const auto& url : urls) EXPECT_EQ(url, urls[0]);
  ASSERT_TRUE(urls[0]) << log;
  std::size_t runs = 0;
  // Counts the run lines, restarting one character past each match. One run and four equal URLs
  // mean the other three requests used that run's result.
  for (std::size_t at = log.find("run ffmpeg="); at != std::string::npos; at = log.find("run ffmpeg=", at + 1)) ++runs;
  EXPECT_EQ(runs, 1u);

  // A stand-in ffmpeg that writes half a file and exits 1.
  const fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  {
    // The inner scope closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(bin / "ffmpeg");
    // The empty loop leaves the last argument, the output path, in $last. The script writes
    // "partial" there and then fails, as an interrupted render would.
    script << "#!/bin/sh\nfor last; do :; done\nprintf 'partial' > \"$last\"\necho broken >&2\nexit 1\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Clears the picture rendered above, so the emptiness check at the end concerns the failed run
  // alone.
  fs::remove_all(thumbnails());
  auto [failed, failed_log] = thumbnail(home_.root() / "ws" / "clips" / "plain.mov");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(failed);
  EXPECT_NE(failed_log.find("[video-thumbnail] failed status=exit status: 1"), std::string::npos) << failed_log;
  EXPECT_TRUE(fs::is_empty(thumbnails()));
}

TEST_F(VideoThumbnailTest, NonVideosAndMissingFilesAreSkipped) {
  const fs::path picture = home_.root() / "ws" / "a.png";
  fs::create_directories(picture.parent_path());
  std::ofstream(picture) << "x";
  // The two paths fail for different reasons: the first exists but is not a video, the second has
  // a video name but no file. In both cases the request is logged and ffmpeg is not started.
  for (const fs::path& path : {picture, home_.root() / "ws" / "missing.mov"}) {
    auto [url, log] = thumbnail(path);
    EXPECT_FALSE(url);
    EXPECT_NE(log.find("[video-thumbnail] request"), std::string::npos);
    EXPECT_EQ(log.find("run ffmpeg"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantor
