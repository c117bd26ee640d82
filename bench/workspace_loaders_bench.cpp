// The knowledge note loader over 5,000 note folders (each a meta.json of a captured
// note with content, images, tags and stats), against the least any loader must do:
// list the same folders and parse every meta.json with nlohmann.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "workspace/loaders/knowledge_notes.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kNotes = 5000;

struct NoteBenchWorld {
  fs::path root;
  fs::path knowledge;

  NoteBenchWorld() {
    char pattern[] = "/tmp/workspace-loaders-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    knowledge = root / "knowledge";
    for (int i = 0; i < kNotes; ++i) {
      const char* platform = i % 3 == 0 ? "redbook" : (i % 3 == 1 ? "zhihu" : "wechat");
      const fs::path folder = knowledge / platform / ("note-" + std::to_string(i));
      fs::create_directories(folder);
      nlohmann::json meta = {
          {"id", "note-" + std::to_string(i)},
          {"title", "A captured note about topic " + std::to_string(i % 97)},
          {"author", "author-" + std::to_string(i % 41)},
          {"sourceUrl", "https://www.example.com/explore/" + std::to_string(i)},
          {"content", std::string(600, 'x') + " #travel #food #tip" + std::to_string(i % 7)},
          {"images", {"https://cdn.example.com/a/" + std::to_string(i) + ".jpg",
                      "https://cdn.example.com/b/" + std::to_string(i) + ".jpg"}},
          {"tags", {"travel", "city"}},
          {"stats", {{"likes", i}, {"collects", i / 2}}},
          {"createdAt", std::to_string(1700000000000LL + i)},
      };
      std::ofstream(folder / "meta.json") << meta.dump();
    }
  }
  ~NoteBenchWorld() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

NoteBenchWorld& note_world() {
  static NoteBenchWorld world;
  return world;
}

void BM_LoadKnowledgeNotes(benchmark::State& state) {
  NoteBenchWorld& world = note_world();
  for (auto _ : state) {
    auto notes = workspace::loaders::load_knowledge_notes_from_fs(world.knowledge);
    if (notes.size() != kNotes) state.SkipWithError("wrong note count");
    benchmark::DoNotOptimize(notes);
  }
}

void BM_BareMetaParse(benchmark::State& state) {
  NoteBenchWorld& world = note_world();
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const char* platform : {"redbook", "zhihu", "wechat"}) {
      for (const auto& entry : fs::directory_iterator(world.knowledge / platform)) {
        std::ifstream in(entry.path() / "meta.json", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto meta = nlohmann::json::parse(text, nullptr, false);
        parsed += meta.is_object();
        benchmark::DoNotOptimize(meta);
      }
    }
    if (parsed != kNotes) state.SkipWithError("wrong meta count");
  }
}

}  // namespace

BENCHMARK(BM_LoadKnowledgeNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMetaParse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
