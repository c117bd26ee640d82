// 400 image jobs end to end (submit, the provider on 127.0.0.1 answering at once, the
// image stored, its asset put in the store and the media catalogue, the job completed)
// in a workspace whose media library is empty and in one that already holds 2,000
// assets; against, in the same run, a bare peer making the same state changes in a plain
// SQLite loop and appending each asset's line to a file. The rounds alternate (empty,
// 2,000, peer) so they see the same machine load; what matters is that the 2,000-asset
// round takes about as long as the empty one. Each round also reports how many bytes
// the catalogue and its journal hold at its end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_generation.h"
#include "library/media_catalog.h"
#include "knowledge/media_asset_import.h"
#include "loopback_http.h"
#include "media_runtime/image_worker.h"
#include "media_runtime/submission.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "media_runtime/dispatcher.h"
#include "store/media_asset_records.h"

namespace {

using namespace vantor;
using namespace vantor::media_runtime;

// Shared by the program rounds and the peer loop, so both do the same number of jobs. Each program
// round also runs one untimed warm-up job on top of these.
constexpr int kJobs = 400;

constexpr const char* kOnePixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// Counts the jobs whose "completed" update went out.
class CompletionHandle final : public state::AppHandle {
 public:
  // The event name is tested first, so the payloads of other events are never looked into; value()
  // would throw on one that is not an object.
  void emit(std::string_view event, const Json& payload) const override {
    if (event != "generation:job-updated" || payload.value("status", "") != "completed") return;
    std::lock_guard guard(lock_);
    // Ids go into a set, so a second "completed" update for the same job does not count twice.
    done_.insert(payload.value("jobId", ""));
    changed_.notify_all();
  }
  // `count` is the total since this handle was made, not the number still to come. The condition
  // is checked before sleeping, so completions that arrived earlier are seen. False means the
  // limit passed first, as happens when a job ends in any state other than "completed".
  bool wait_done(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(120)) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return done_.size() >= count; });
  }

 private:
  // Mutable because emit is const in the interface and still has to record. The lock guards done_,
  // which emit fills while another thread waits on it.
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::set<std::string> done_;
};

// A generated image's record, as the image jobs store them.
store::MediaAssetRecord seeded_asset(const std::filesystem::path& media, int n) {
  // Only the record is built; no picture is written. The id and the path come from `n`, so 7 gives
  // "media-seed-7" and "generated/seed-7.png".
  store::MediaAssetRecord asset;
  asset.id = "media-seed-" + std::to_string(n);
  asset.source = "generated";
  asset.provider = "openai";
  asset.model = "gpt-image-1";
  asset.prompt = "a lighthouse at dawn, seeded picture number " + std::to_string(n);
  asset.aspect_ratio = "1:1";
  asset.size = "1024x1024";
  asset.mime_type = "image/png";
  asset.content_hash = std::string(64, 'a');
  asset.relative_path = "generated/seed-" + std::to_string(n) + ".png";
  // The order matters here: the absolute path is built from the relative one, and the preview URL
  // from the absolute one.
  asset.absolute_path = (media / *asset.relative_path).string();
  asset.preview_url = "file://" + *asset.absolute_path;
  asset.created_at = std::to_string(1700000000000LL + n);
  asset.updated_at = asset.created_at;
  asset.exists = true;
  return asset;
}

// The provider is declared first because the constructor needs its address for the settings, and
// because members are destroyed in reverse order it outlives the state and the handle.
struct CatalogWorld {
  bench::LoopbackHttpServer provider{[](const std::string&) {
    return bench::LoopbackHttpServer::ok_response(
        "application/json", std::string(R"({"data":[{"b64_json":")") + kOnePixelPng + "\"}]}");
  }};
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  std::shared_ptr<CompletionHandle> events = std::make_shared<CompletionHandle>();
  std::shared_ptr<const state::AppHandle> app;
  // Counts accepted submits including the warm-up job, so it can be passed straight to wait_done.
  std::size_t submitted = 0;

  explicit CatalogWorld(int seeded) {
    // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
    // string literal.
    char pattern[] = "/tmp/vantor-catalog-growth-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()},
                          {"image_endpoint", provider.base_url()},
                          {"image_model", "gpt-image-1"},
                          {"image_api_key", "sk-bench"}};
    store.active_space_id = "default";
    for (int n = 0; n < seeded; ++n) store.media_assets.push_back(seeded_asset(root / "ws" / "media", n));
    state = std::make_shared<AppState>(root / "config" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(events, state);
    set_image_asset_generator(&commands::generation::generate_job_image_assets);
    library::install_media_library_access();
    // Writes the seeded assets out before any timing starts, so the timed part does not pay for
    // the first write of 2,000 records.
    if (!library::persist_media_workspace_catalog(*state)) std::abort();
    submit();  // starts the dispatcher
    // Waiting for the warm-up job leaves nothing pending when timing starts. The catalogue side
    // then begins with the seeded assets plus this one job's image.
    if (!events->wait_done(submitted)) std::abort();
  }
  ~CatalogWorld() {
    // The runtime is stopped before the directory goes, since its jobs store their files there.
    stop_media_generation_runtime(*state);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // A refused submit ends the whole run, because a round with fewer jobs would not be comparable.
  void submit() {
    auto answer = submit_media_job(*app, *state, "image", read_media_job_submission(Json{{"prompt", "a fox"}}));
    if (!answer) {
      std::fprintf(stderr, "submit failed: %s\n", answer.error().message().c_str());
      std::abort();
    }
    ++submitted;
  }
  std::uintmax_t catalog_bytes(const char* name) const {
    std::error_code error;
    auto size = std::filesystem::file_size(root / "ws" / "media" / name, error);
    // A file that is missing or cannot be read reports 0 bytes.
    return error ? 0 : size;
  }
};

void run_jobs(benchmark::State& run, int seeded) {
  for (auto _ : run) {
    // Building the world, with its seeding and warm-up job, stays outside the measured time.
    run.PauseTiming();
    auto w = std::make_unique<CatalogWorld>(seeded);
    run.ResumeTiming();
    for (int n = 0; n < kJobs; ++n) w->submit();
    // The warm-up job is already counted, so with 400 timed jobs this waits for 401 completions in
    // total.
    if (!w->events->wait_done(w->submitted)) run.SkipWithError("the jobs never completed");
    run.PauseTiming();
    // Sizes are read before the reset below, which deletes the directory.
    run.counters["catalog_bytes"] = static_cast<double>(w->catalog_bytes("catalog.json"));
    run.counters["journal_bytes"] = static_cast<double>(w->catalog_bytes("catalog.journal.jsonl"));
    w.reset();
    run.ResumeTiming();
  }
}

void BM_FourHundredImageJobsEmptyLibrary(benchmark::State& run) { run_jobs(run, 0); }
void BM_FourHundredImageJobsWith2000Assets(benchmark::State& run) { run_jobs(run, 2000); }

// The bare peer: the same job state changes, one transaction per change, and one line
// per asset appended to a file.
void BM_FourHundredJobsBarePeer(benchmark::State& run) {
  char pattern[] = "/tmp/vantor-catalog-peer-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  {
    // The enclosing block closes the database before the directory is removed.
    SQLite::Database db((root / "plain.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
    // With WAL, NORMAL syncs at checkpoints and not at each commit.
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("CREATE TABLE jobs (job_id TEXT PRIMARY KEY, status TEXT, updated_at INTEGER)");
    db.exec("CREATE TABLE attempts (attempt_id TEXT PRIMARY KEY, job_id TEXT, status TEXT, lease_owner TEXT)");
    db.exec("CREATE TABLE events (event_id TEXT PRIMARY KEY, job_id TEXT, event_type TEXT, created_at INTEGER)");
    db.exec("CREATE TABLE artifacts (artifact_id TEXT PRIMARY KEY, job_id TEXT, path TEXT)");
    int round = 0;
    for (auto _ : run) {
      // The tables outlive an iteration, so the round number keeps the primary keys distinct: job
      // 7 of round 1 is "1-7", its attempt "a1-7", its events "e01-7" and "e11-7".
      ++round;
      std::ofstream lines(root / "assets.jsonl", std::ios::app);
      for (int n = 0; n < kJobs; ++n) {
        const std::string id = std::to_string(round) + "-" + std::to_string(n);
        const std::int64_t now = now_i64();
        {
          // A transaction left without commit() rolls back when it goes out of scope. Three per
          // job make 1,200 commits a round.
          SQLite::Transaction insert(db);
          db.exec("INSERT INTO jobs VALUES ('" + id + "', 'queued', " + std::to_string(now) + ")");
          db.exec("INSERT INTO attempts VALUES ('a" + id + "', '" + id + "', 'queued', NULL)");
          db.exec("INSERT INTO events VALUES ('e0" + id + "', '" + id + "', 'accepted', " + std::to_string(now) + ")");
          insert.commit();
        }
        {
          SQLite::Transaction lease(db);
          db.exec("UPDATE attempts SET status = 'submitting', lease_owner = 'w' WHERE attempt_id = 'a" + id + "'");
          db.exec("UPDATE jobs SET status = 'submitting' WHERE job_id = '" + id + "'");
          lease.commit();
        }
        {
          SQLite::Transaction done(db);
          db.exec("UPDATE attempts SET status = 'completed', lease_owner = NULL WHERE attempt_id = 'a" + id + "'");
          db.exec("UPDATE jobs SET status = 'completed' WHERE job_id = '" + id + "'");
          db.exec("INSERT INTO artifacts VALUES ('f" + id + "', '" + id + "', 'media/" + id + ".png')");
          db.exec("INSERT INTO events VALUES ('e1" + id + "', '" + id + "', 'completed', " + std::to_string(now) + ")");
          done.commit();
        }
        // The flush hands each line to the system at once instead of letting lines gather in the
        // stream's buffer; it does not force them to disk.
        lines << dump_compact(write_record_value(seeded_asset(root, n))) << '\n' << std::flush;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // Registering the trio three times gives the alternating order. Repetitions(3) on each would by
  // default run the same benchmark three times in a row. Real time is used because the program's
  // jobs run on threads other than the one being timed.
  for (int repeat = 0; repeat < 3; ++repeat) {
    benchmark::RegisterBenchmark("BM_FourHundredImageJobsEmptyLibrary", BM_FourHundredImageJobsEmptyLibrary)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_FourHundredImageJobsWith2000Assets", BM_FourHundredImageJobsWith2000Assets)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_FourHundredJobsBarePeer", BM_FourHundredJobsBarePeer)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
