// The rough cut of a Kestrix media plan naming twenty one-second clips, through
// `render_kestrix_rough_cut` (the export under the store lock, the ffmpeg lookup, the
// list read back, the file and address checks, the join and the recording), against
// ffmpeg joining the same concat list bare ("-f concat -safe 0 -c copy"), started with
// the child-process helper alone. Ratio = render time ÷ bare time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix/exports.h"
#include "kestrix/rough_cut.h"
#include "platform/process.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kRoughCutBenchClips = 20;

class RoughCutBenchHandle : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

void run_rough_cut_bench_or_abort(const std::vector<std::string>& argv) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  auto ran = platform::process::run_process(options);
  if (!ran || !ran->status.success()) std::abort();
}

// A workspace in a temporary folder, twenty clips beside it, and a project whose media
// agent names them; removed at exit.
class RoughCutBenchWorld {
 public:
  RoughCutBenchWorld() {
    char pattern[] = "/tmp/vantor-rough-cut-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "clips");
    Json timeline = Json::array();
    for (int index = 0; index < kRoughCutBenchClips; ++index) {
      const fs::path clip = root_ / "clips" / ("clip-" + std::to_string(index) + ".mp4");
      run_rough_cut_bench_or_abort({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                    "testsrc=d=1:s=640x360:r=30", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                    "-preset", "veryfast", clip.string()});
      timeline.push_back(Json{{"path", clip.string()}, {"duration", 1}});
    }
    runtime_records::KestrixProjectRecord project;
    project.id = "bench-project";
    project.goal = "Rough cut";
    project.status = "draft";
    project.updated_at = "1";
    project.metadata = Json{{"orchestrationOutputs",
                             {{{"roleId", "media_agent"}, {"artifact", Json{{"timelinePlan", timeline}}.dump()}}}}};
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "default";
    store.kestrix_state.projects = {std::move(project)};
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    auto exported = kestrix::export_kestrix_media_plan(*state_, payload());
    if (!exported) std::abort();
    concat_list_ = (*exported)["concatPath"].get<std::string>();
  }
  ~RoughCutBenchWorld() {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  kestrix::KestrixProjectRequest payload() const { return {"bench-project"}; }
  AppState& state() { return *state_; }
  const RoughCutBenchHandle& app() const { return app_; }
  const fs::path& concat_list() const { return concat_list_; }
  fs::path bare_output() const { return root_ / "bare.mp4"; }

 private:
  fs::path root_;
  fs::path concat_list_;
  std::unique_ptr<AppState> state_;
  RoughCutBenchHandle app_;
};

RoughCutBenchWorld& rough_cut_bench_world() {
  static RoughCutBenchWorld world;
  return world;
}

void BM_KestrixRoughCutRender(benchmark::State& bench) {
  auto& world = rough_cut_bench_world();
  for (auto _ : bench) {
    auto result = kestrix::render_kestrix_rough_cut(world.app(), world.state(), world.payload());
    if (!result) {
      bench.SkipWithError(result.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_KestrixRoughCutRender)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_KestrixRoughCutBareFfmpeg(benchmark::State& bench) {
  auto& world = rough_cut_bench_world();
  for (auto _ : bench) {
    run_rough_cut_bench_or_abort({"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", world.concat_list().string(),
                                  "-c", "copy", world.bare_output().string()});
  }
}
BENCHMARK(BM_KestrixRoughCutBareFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
