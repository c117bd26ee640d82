// Saving a video workbench project whose primary track holds 5,000 clips through
// save_project (updatedAt stamp, path resolution, pretty dump, temporary file and
// rename), against a bare pretty dump and plain write of the same value with the JSON
// library alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/video_editor_v2/project_store.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kClips = 5000;

// A store root in a temporary folder with one workbench project of kClips clips;
// removed at exit.
class VideoEditorBenchWorld {
 public:
  VideoEditorBenchWorld() {
    char pattern[] = "/tmp/vantor-video-editor-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    auto created = commands::video_editor_v2::get_or_create_project(*state_, "video_v2-bench", "Bench", std::nullopt);
    if (!created) std::abort();
    project_ = std::move(*created);
    Json& clips = project_["timeline"]["tracks"][0]["clips"];
    for (int i = 0; i < kClips; ++i) {
      const std::int64_t start = static_cast<std::int64_t>(i) * 4000;
      clips.push_back({{"id", fmt::format("clip-{}", 1700000000000 + i)},
                       {"assetId", fmt::format("asset-{}", 1700000000000 + i % 50)},
                       {"transcriptSegmentIds", Json::array({fmt::format("seg-{}", 1700000000000 + i)})},
                       {"disabled", i % 7 == 0},
                       {"sourceStartMs", 0},
                       {"sourceEndMs", 4000},
                       {"timelineStartMs", start},
                       {"timelineEndMs", start + 4000},
                       {"playbackRate", 1}});
    }
    bare_file_ = root_ / "bare-project.json";
  }
  ~VideoEditorBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  AppState& state() { return *state_; }
  Json& project() { return project_; }
  const fs::path& bare_file() const { return bare_file_; }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
  Json project_;
  fs::path bare_file_;
};

VideoEditorBenchWorld& world() {
  static VideoEditorBenchWorld instance;
  return instance;
}

void BM_SaveProject(benchmark::State& bench) {
  VideoEditorBenchWorld& w = world();
  for (auto _ : bench) {
    if (!commands::video_editor_v2::save_project(w.state(), w.project())) bench.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_BareDumpAndWrite(benchmark::State& bench) {
  VideoEditorBenchWorld& w = world();
  for (auto _ : bench) {
    const std::string text = w.project().dump(2);
    std::ofstream(w.bare_file(), std::ios::binary | std::ios::trunc) << text;
  }
}
BENCHMARK(BM_BareDumpAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
