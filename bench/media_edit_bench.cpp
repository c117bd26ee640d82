// A four-operation media.edit job (trim, crop_scale, speed, concat) on a 10 s 640×360
// clip with sound, through `execute_media_edit` (ffmpeg lookup, input checks, managed
// execution with verification, hashing, poster frames, store and catalogue), against
// the same four ffmpeg runs started bare with the child-process helper alone. Ratio =
// job time ÷ bare time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/media_edit/media_edit.h"
#include "platform/process.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

// The job needs an AppHandle to report through; this one drops every event, so no event delivery
// adds to the measured time.
class SilentHandle : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// Fails hard both when the process can't be run and when it exits unsuccessfully, so a broken
// ffmpeg call can't pass as a fast one. `abort` skips static destructors, so the temporary folder
// stays behind in that case.
void run_or_abort(const std::vector<std::string>& argv) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  auto ran = platform::process::run_process(options);
  if (!ran || !ran->status.success()) std::abort();
}

// A workspace in a temporary folder with the clip at ws/clip.mp4; removed at exit.
class MediaEditBenchWorld {
 public:
  MediaEditBenchWorld() {
    // `mkdtemp` writes the unique suffix over the X characters in place, so this must be a
    // writable array, not a pointer to a literal.
    char pattern[] = "/tmp/vantor-media-edit-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    fs::create_directories(root_ / "ws");
    fs::create_directories(root_ / "bare");
    // Runs after the folders exist, because ffmpeg doesn't create the output's parent directory.
    run_or_abort({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=10:s=640x360:r=30", "-f",
                  "lavfi", "-i", "sine=d=10", "-shortest", "-c:v", "libx264", "-c:a", "aac", clip().string()});
  }
  ~MediaEditBenchWorld() {
    // The `error_code` overload reports a failed removal without a filesystem exception, which
    // would terminate the program if it left a destructor.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  fs::path clip() const { return root_ / "ws" / "clip.mp4"; }
  fs::path bare(const char* name) const { return root_ / "bare" / name; }
  AppState& state() { return *state_; }
  const SilentHandle& app() const { return app_; }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
  SilentHandle app_;
};

// Built on the first call and shared by both benchmarks. They call it before their loops, so
// encoding the source clip isn't timed.
MediaEditBenchWorld& media_edit_bench_world() {
  static MediaEditBenchWorld world;
  return world;
}

// Keep these values in step with the bare commands below: 4000 ms matches `-t 4.000`, and speed 2
// matches `setpts=0.500000*PTS`.
Json media_edit_bench_job(const MediaEditBenchWorld& world) {
  const std::string clip = world.clip().string();
  return Json{{"sourcePath", clip},
              {"operations",
               {{{"type", "trim"}, {"durationMs", 4000}},
                {{"type", "crop_scale"}, {"width", 320}, {"height", 180}, {"targetWidth", 640}, {"targetHeight", 360}},
                {{"type", "speed"}, {"speed", 2}},
                {{"type", "concat"}, {"inputPaths", {clip, clip}}}}}};
}

void BM_MediaEditJob(benchmark::State& bench) {
  auto& world = media_edit_bench_world();
  const Json job = media_edit_bench_job(world);
  for (auto _ : bench) {
    auto result = commands::media_edit::execute_media_edit(world.app(), world.state(), std::nullopt, job);
    // After `SkipWithError` the loop has to be left explicitly; the call alone doesn't end it.
    if (!result) {
      bench.SkipWithError(result.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_MediaEditJob)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MediaEditBareFfmpeg(benchmark::State& bench) {
  auto& world = media_edit_bench_world();
  // The `file:` prefix makes ffmpeg treat the rest as a plain path, even if it contains a colon.
  const std::string clip = "file:" + world.clip().string();
  const std::string trim = world.bare("01-trim.mp4").string();
  const std::string crop = world.bare("02-crop-scale.mp4").string();
  const std::string speed = world.bare("03-speed.mp4").string();
  const std::string concat = world.bare("04-concat.mp4").string();
  for (auto _ : bench) {
    // The first three runs form a chain, each reading the previous output, so their order matters.
    // `-y` lets later iterations overwrite the same names.
    run_or_abort({"ffmpeg", "-nostdin", "-y", "-i", clip, "-t", "4.000", "-c:v", "libx264", "-preset", "veryfast",
                  "-c:a", "aac", "-movflags", "+faststart", trim});
    run_or_abort({"ffmpeg", "-nostdin", "-y", "-i", "file:" + trim, "-vf", "crop=320:180:0:0,scale=640:360", "-c:v",
                  "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart", crop});
    // Halving timestamps moves a frame from 2.0 s to 1.0 s, so 4 s of video becomes about 2 s.
    // `setpts` retimes only video, and `-an` drops the sound.
    run_or_abort({"ffmpeg", "-nostdin", "-y", "-i", "file:" + crop, "-filter:v", "setpts=0.500000*PTS", "-an", "-c:v",
                  "libx264", "-movflags", "+faststart", speed});
    // Joins the source clip to itself, about 20 s in all, and doesn't read the speed result. With
    // `a=1` each input must have an audio stream, which that silent result lacks.
    run_or_abort({"ffmpeg", "-nostdin", "-y", "-i", clip, "-i", clip, "-filter_complex",
                  "[0:v:0][0:a:0][1:v:0][1:a:0]concat=n=2:v=1:a=1[v][a]", "-map", "[v]", "-map", "[a]", "-pix_fmt",
                  "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart",
                  concat});
  }
}
// Same unit and fixed iteration count as the job benchmark, so the two reported times divide
// directly into the ratio.
BENCHMARK(BM_MediaEditBareFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
