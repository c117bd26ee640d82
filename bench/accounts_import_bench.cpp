// An account import of 2,000 posts in batches of 64 through the account API router,
// against writing the same post files (and, per batch, the catalog, import state and
// learning state) with nlohmann alone. Half the posts are videos still waiting for a
// transcript, so every batch recounts the account's transcription states and the
// learning itself never starts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/http_api.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kPosts = 2000;
constexpr int kBatch = 64;

Json bench_post(int i) {
  Json post = {
      {"platformPostId", "post-" + std::to_string(i)},
      {"title", "一条关于通勤穿搭的笔记 " + std::to_string(i % 97)},
      {"content", std::string(400, 'x') + " #通勤 #穿搭"},
      {"url", "https://www.example.com/explore/" + std::to_string(i)},
      {"publishedAt", std::to_string(1700000000000LL + i)},
      {"stats", {{"likes", i}, {"collects", i / 2}, {"comments", i % 13}}},
      {"tags", {"通勤", "穿搭"}},
  };
  if (i % 2 == 0) post["videoUrl"] = "https://cdn.example.com/v/" + std::to_string(i) + ".mp4";
  return post;
}

std::vector<std::string> bench_batches() {
  std::vector<std::string> bodies;
  for (int start = 0; start < kPosts; start += kBatch) {
    Json posts = Json::array();
    for (int i = start; i < std::min(kPosts, start + kBatch); ++i) posts.push_back(bench_post(i));
    bodies.push_back(Json{{"platform", "douyin"}, {"posts", std::move(posts)}}.dump());
  }
  return bodies;
}

struct ImportBenchWorld {
  fs::path root;
  fs::path workspace;
  std::unique_ptr<AppState> state;
  std::vector<std::string> bodies = bench_batches();

  ImportBenchWorld() {
    char pattern[] = "/tmp/accounts-import-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    workspace = root / "ws";
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "state" / "vantor-state.json", std::move(store));
  }
  ~ImportBenchWorld() {
    state.reset();
    std::error_code error;
    fs::remove_all(root, error);
  }
};

ImportBenchWorld& import_world() {
  static ImportBenchWorld world;
  return world;
}

void BM_ImportThroughRouter(benchmark::State& state) {
  ImportBenchWorld& world = import_world();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code error;
    fs::remove_all(world.workspace / "accounts", error);
    state.ResumeTiming();
    const std::string session = Json{{"platform", "douyin"}, {"platformUserId", "bench"}, {"username", "基准"}}.dump();
    auto opened = accounts::handle_accounts_http_request(
        *world.state, {"POST", "/api/accounts/import-sessions", session});
    if (!opened || opened->status != 200) {
      state.SkipWithError("session not opened");
      break;
    }
    for (const std::string& body : world.bodies) {
      auto stored = accounts::handle_accounts_http_request(
          *world.state, {"POST", "/api/accounts/account-bench/posts/batch", body});
      if (!stored || stored->status != 200) {
        state.SkipWithError(stored ? "batch refused" : stored.error().message().c_str());
        break;
      }
      benchmark::DoNotOptimize(stored);
    }
  }
}

void bare_write(const fs::path& path, const nlohmann::json& value) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << value.dump(2);
}

void BM_BareNlohmannWrites(benchmark::State& state) {
  ImportBenchWorld& world = import_world();
  const fs::path dir = world.root / "bare" / "douyin" / "account-bench";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code error;
    fs::remove_all(world.root / "bare", error);
    state.ResumeTiming();
    fs::create_directories(dir / "posts");
    std::int64_t written = 0;
    for (const std::string& body : world.bodies) {
      nlohmann::json request = nlohmann::json::parse(body);
      for (nlohmann::json& post : request["posts"]) {
        post["accountId"] = "account-bench";
        post["platform"] = "douyin";
        post["schemaVersion"] = 1;
        post["updatedAt"] = "1700000000000";
        bare_write(dir / ("note-" + post["platformPostId"].get<std::string>() + ".json"), post);
        ++written;
      }
      bare_write(dir.parent_path().parent_path() / "catalog.json",
                 {{"schemaVersion", 1}, {"accounts", {{{"id", "account-bench"}, {"postCount", written}}}}});
      bare_write(dir / "import-state.json", {{"sessions", {{{"id", "s"}, {"importedPostCount", written}}}}});
      bare_write(dir / "learning-state.json", {{"status", "waiting_transcription"}});
    }
    benchmark::DoNotOptimize(written);
  }
}

}  // namespace

BENCHMARK(BM_ImportThroughRouter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNlohmannWrites)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
