// One note captured (no media) into a workspace that already holds 5,000 note folders,
// through `ingest_entry` without an application handle: the space check, the store
// hydration, the duplicate lookups over every meta.json, the note folder with its
// meta.json and author profile, and the projection refresh. Against, in the same run,
// the floor any such write pays once: listing the note folders and parsing each
// meta.json with nlohmann.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "knowledge/entry_dispatch.h"
#include "knowledge/note_folder.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kNotes = 5000;

struct IngestBenchWorld {
  fs::path root;
  std::unique_ptr<AppState> state;

  IngestBenchWorld() {
    char pattern[] = "/tmp/vantor-ingest-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "config" / "vantor-state.json", std::move(store));
    const fs::path redbook = root / "ws" / "knowledge" / "redbook";
    for (int index = 0; index < kNotes; ++index) {
      knowledge::NoteFolderMeta meta;
      meta.id = fmt::format("knowledge-bench-{}", index);
      meta.author = "作者";
      meta.capture_kind = "xhs-note";
      meta.type = "xhs-note";
      meta.title = fmt::format("笔记 {}", index);
      meta.created_at = std::to_string(1700000000000 + index);
      meta.updated_at = meta.created_at;
      meta.external_id = fmt::format("bench-{}", index);
      meta.source_link = fmt::format("https://example.com/notes/{}", index);
      meta.tags = {"旅行", "美食"};
      const fs::path folder = redbook / meta.id;
      fs::create_directories(folder);
      std::ofstream(folder / "meta.json") << knowledge::note_meta_json(meta).dump(2);
      std::ofstream(folder / "content.md") << "正文 " << index;
    }
  }

  ~IngestBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

IngestBenchWorld& world() {
  static IngestBenchWorld shared;
  return shared;
}

void BM_IngestEntryInto5000Notes(benchmark::State& run) {
  IngestBenchWorld& w = world();
  int sequence = 0;
  for (auto _ : run) {
    knowledge::KnowledgeEntryIngestRequest request;
    request.kind = "xhs-note";
    request.source.external_id = fmt::format("fresh-{}", sequence++);
    request.content.title = "新笔记";
    request.content.text = "一段正文 #旅行";
    auto answer = knowledge::ingest_entry(nullptr, *w.state, std::move(request));
    if (!answer) std::abort();
    run.PauseTiming();
    fs::remove_all(w.root / "ws" / "knowledge" / "redbook" / (*answer)["entryId"].get<std::string>());
    run.ResumeTiming();
  }
}
BENCHMARK(BM_IngestEntryInto5000Notes)->Unit(benchmark::kMillisecond);

void BM_ListAndParse5000Metas(benchmark::State& run) {
  IngestBenchWorld& w = world();
  const fs::path knowledge = w.root / "ws" / "knowledge";
  for (auto _ : run) {
    std::size_t parsed = 0;
    for (const char* entry_root : {"redbook", "zhihu", "wechat"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(knowledge / entry_root, error)) {
        std::ifstream in(entry.path() / "meta.json", std::ios::binary);
        if (!in) continue;
        const Json meta = Json::parse(in, nullptr, false);
        parsed += meta.is_object() ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ListAndParse5000Metas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
