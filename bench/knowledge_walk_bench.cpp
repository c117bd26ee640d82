// The knowledge tool's workspace grep over 5,000 text files (about 50 MB) in 50
// folders: `execute_grep` with a query found in only a few lines, so every file is read,
// against the least any such search must do: a recursive directory walk, the RE2 match of
// each relative path and a substring search of each file's bytes.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "knowledge_index/query/knowledge_search.h"
#include "workspace/workspace.h"

namespace {

using namespace vantor;

// Builds one generated note tree on disk, then times two ways of searching it. Both benchmarks get
// the tree from world(), which creates it on first use, and both publish their hit count, so the
// two rows can be checked for having found the same files. The AppState serves only the grep
// benchmark; the baseline goes straight to the folder.
constexpr int kFiles = 5000;
constexpr int kFolders = 50;
constexpr std::size_t kFileBytes = 10 * 1024;
// Lower case, while the files hold "QuartzNeedle": a case-sensitive search for this would report 0
// hits.
const std::string kNeedle = "quartzneedle";

struct WalkBenchWorld {
  std::filesystem::path root;
  std::filesystem::path knowledge;
  std::unique_ptr<AppState> state;

  WalkBenchWorld() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/knowledge-walk-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "Vantor" / "vantor-state.json", std::move(store));
    // Resolved through the state, so the notes land where the grep will look for them.
    knowledge = *workspace::workspace_root(*state) / "knowledge";
    const char* words[] = {"contract", "breach", "party", "notice", "payment", "term", "clause", "delivery",
                           "court", "liability", "damages", "agreement", "law", "Section", "Article"};
    // The fixed seed gives the same text on every run.
    std::mt19937 random(11);
    for (int i = 0; i < kFiles; ++i) {
      const auto folder = knowledge / ("folder-" + std::to_string(i % kFolders));
      std::filesystem::create_directories(folder);
      std::string text;
      text.reserve(kFileBytes + 64);
      while (text.size() < kFileBytes) {
        for (int w = 0; w < 10; ++w) {
          text += words[random() % std::size(words)];
          text += ' ';
        }
        // True for i = 7, 1007, 2007, 3007 and 4007, once each and past the first 5,120 bytes:
        // five hits in all, every one in folder-7 because i % 50 is 7.
        if (i % 1000 == 7 && text.size() > kFileBytes / 2 && text.find("QuartzNeedle") == std::string::npos) {
          text += "QuartzNeedle ";
        }
        text += '\n';
      }
      std::ofstream(folder / ("note-" + std::to_string(i) + ".md"), std::ios::binary) << text;
    }
  }
  ~WalkBenchWorld() {
    // The state goes before the directory that holds its files.
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

WalkBenchWorld& world() {
  static WalkBenchWorld instance;
  return instance;
}

void BM_KnowledgeGrepWorkspace(benchmark::State& state) {
  auto& w = world();
  // The limit of 100 lies well above the five planted words, so it does not cut the result.
  const Json payload = {{"path", "knowledge"}, {"query", kNeedle}, {"limit", 100}};
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = knowledge_index::query::execute_grep(*w.state, std::nullopt,
                                                        knowledge_index::query::read_knowledge_search_request(payload));
    if (!result) state.SkipWithError(result.error().message().c_str());
    // The iteration runs on after SkipWithError, so a failed result must not be dereferenced here.
    hits = result ? (*result)["hits"].size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_KnowledgeGrepBaselineWalkRe2Find(benchmark::State& state) {
  auto& w = world();
  // Compiled once outside the timed loop; (?s) lets the dot match newlines too.
  const RE2 all_paths("(?s).*");
  std::size_t hits = 0;
  for (auto _ : state) {
    // Reset per walk, so the counter shows one pass and not the sum.
    hits = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(w.knowledge)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = entry.path().lexically_relative(w.knowledge).generic_string();
      if (!RE2::FullMatch(relative, all_paths)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("QuartzNeedle") != std::string::npos) ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_KnowledgeGrepWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnowledgeGrepBaselineWalkRe2Find)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
