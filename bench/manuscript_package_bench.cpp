// The package state of a large video package (2,000 editor items and assets) beside a
// bare read and parse of the files it is built from, as the baseline.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_state.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;

constexpr int kItems = 2000;

// The temporary stream closes at the end of the statement, so the text has left its buffer before
// anything reads the file.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

fs::path make_package() {
  const fs::path folder =
      fs::temp_directory_path() / ("vantor-package-bench-" + std::to_string(::getpid())) / "manuscripts" / "big";
  // Two parents up from "big" is the folder named after the process id, so leftovers of an earlier
  // process with the same id go too.
  fs::remove_all(folder.parent_path().parent_path());
  if (!vantor::manuscript_package::create_manuscript_package(folder, std::string(20000, 'x'), "video", "Big"))
    std::abort();
  Json project = vantor::manuscript_package::build_default_editor_project("Big", "", 1080, 1920, 30);
  Json assets = Json::array();
  for (int i = 0; i < kItems; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    project["assets"].push_back(
        {{"id", id}, {"kind", "video"}, {"src", "/media/" + id + ".mp4"}, {"title", "素材 " + id}});
    // Starts run backwards, from 200000 ms for item 0 to 100 ms for item 1999, so the items are
    // stored in reverse time order and neighbours overlap. Of the 2,000, 200 are "motion" and 667
    // lie on A1.
    project["items"].push_back({{"id", "item-" + std::to_string(i)},
                                {"type", i % 10 == 0 ? "motion" : "media"},
                                {"trackId", i % 3 == 0 ? "A1" : "V1"},
                                {"assetId", id},
                                {"fromMs", (kItems - i) * 100},
                                {"durationMs", 3000}});
    assets.push_back({{"assetId", id}, {"mimeType", "video/mp4"}, {"relativePath", "media/" + id + ".mp4"}});
  }
  // Written after the package is created, so these large versions are the ones left on disk.
  write_file(folder / "editor.project.json", vantor::dump_pretty(project));
  write_file(folder / "assets.json", vantor::dump_pretty(Json{{"items", assets}}));
  return folder;
}

// Both benchmarks share this one package; the static builds it on the first call, whichever
// benchmark runs first or alone.
const fs::path& package() {
  static const fs::path folder = make_package();
  return folder;
}

void BM_PackageState(benchmark::State& state) {
  package();  // built before the timing starts
  for (auto _ : state) benchmark::DoNotOptimize(vantor::manuscript_package::get_manuscript_package_state(package()));
}

void BM_PackageStateBaseline(benchmark::State& state) {
  package();
  for (auto _ : state) {
    // Lists the top folder only, without descending. Files other than JSON are read too but not
    // parsed, so their read still counts in the baseline.
    for (const auto& entry : fs::directory_iterator(package())) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (entry.path().extension() == ".json") benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
  }
}

BENCHMARK(BM_PackageState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageStateBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
