// Storing the images of a 50-image job with 10,000 media assets already in the store:
// - 50 `persist_generated_image_artifact` calls for one job held by a running worker's
//   lease (each adds the artifact row, moves the job to "persisting", logs the event,
//   appends the asset, rewrites catalog.json and the job's result JSON);
// - against, per image, a bare artifact INSERT and event INSERT on one already open
//   connection plus one catalogue dump of the same store through the same writer.
// The store is put back to its 10,000 assets between iterations so both arms rewrite
// the same catalogue. Appending to the store schedules its background save (the whole
// store, as every change does); that save is part of the measured arm, not the baseline.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "library/media_catalog.h"
#include "media_runtime/image_artifacts.h"
#include "media_runtime/job_store.h"
#include "media_runtime/runtime_slot.h"
#include "media_runtime/worker_frame.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace {

using namespace vantor;
using namespace vantor::media_runtime;

constexpr int kStoredAssets = 10000;
constexpr int kImagesPerJob = 50;

class SilentImageBenchHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

store::MediaAssetRecord bench_asset(const std::string& id) {
  store::MediaAssetRecord asset;
  asset.id = id;
  asset.source = "generated";
  asset.title = "A lighthouse at dawn " + id;
  asset.prompt = "a lighthouse at dawn, oil painting, warm light";
  asset.provider = "openai-compatible";
  asset.model = "gpt-image-1";
  asset.aspect_ratio = "1:1";
  asset.size = "1024x1024";
  asset.mime_type = "image/png";
  asset.relative_path = "generated/" + id + ".png";
  asset.absolute_path = "/ws/media/generated/" + id + ".png";
  asset.preview_url = "file:///ws/media/generated/" + id + ".png";
  asset.created_at = asset.updated_at = "2026-12-17T22:00:00Z";
  asset.exists = true;
  return asset;
}

struct ImageBenchWorld {
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::AppHandle> app;
  std::vector<store::MediaAssetRecord> seed_assets;
  int next_job = 0;

  ~ImageBenchWorld() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  // Puts the store back to its seed assets without scheduling a save, and waits until
  // the saves the last iteration scheduled are done, so no iteration pays for another's.
  void reset_store() {
    (void)state->store->with([&](store::AppStore& store) { store.media_assets = seed_assets; }, "poisoned");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state->store_save_pending->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A new image job in "submitting", leased to the image worker.
  LoadedJob leased_job() {
    auto db = open_media_runtime_connection(*state);
    if (!db) std::abort();
    const std::string id = "media-job-bench-" + std::to_string(++next_job);
    const std::string now = now_iso();
    SQLite::Statement job(**db,
                          "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, request_json, "
                          "current_attempt_no, created_at, updated_at) VALUES (?, 'image', 'generation_studio', "
                          "'interactive', 'submitting', 'default', '{\"count\":50}', 1, ?, ?)");
    job.bind(1, id);
    job.bind(2, now);
    job.bind(3, now);
    job.exec();
    SQLite::Statement attempt(**db,
                              "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, "
                              "lease_owner, lease_expires_at, created_at, updated_at) "
                              "VALUES (?, ?, 1, 'submitting', ?, 'media-runtime:image-submit', ?, ?, ?)");
    attempt.bind(1, id + "-attempt");
    attempt.bind(2, id);
    attempt.bind(3, id + "-key");
    attempt.bind(4, static_cast<std::int64_t>(now_i64() + kStageLeaseMs));
    attempt.bind(5, now);
    attempt.bind(6, now);
    attempt.exec();
    auto loaded = load_job_with_current_attempt(**db, id);
    if (!loaded || !*loaded) std::abort();
    return **loaded;
  }
};

ImageBenchWorld& world() {
  static ImageBenchWorld built = [] {
    ImageBenchWorld w;
    char pattern[] = "/tmp/vantor-image-artifact-bench-XXXXXX";
    w.root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (w.root / "ws").string()}};
    store.active_space_id = "default";
    for (int i = 0; i < kStoredAssets; ++i) w.seed_assets.push_back(bench_asset("media-" + std::to_string(i)));
    store.media_assets = w.seed_assets;
    w.state = std::make_shared<AppState>(w.root / "config" / "vantor-state.json", std::move(store));
    w.app = std::make_shared<state::ManagedAppHandle>(std::make_shared<SilentImageBenchHandle>(), w.state);
    library::install_media_library_access();
    if (!ensure_media_runtime_ready(*w.state)) std::abort();
    return w;
  }();
  return built;
}

void BM_PersistFiftyGeneratedImages(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.reset_store();
    LoadedJob job = w.leased_job();
    StageLease lease(*w.app, job, "image-submit");
    if (!lease.claim().value_or(false)) std::abort();
    state.ResumeTiming();
    for (int n = 1; n <= kImagesPerJob; ++n) {
      auto stored = persist_generated_image_artifact(*w.app, job, bench_asset("media-new-" + std::to_string(n)),
                                                     static_cast<std::uint64_t>(n), kImagesPerJob);
      if (!stored) std::abort();
    }
  }
}
BENCHMARK(BM_PersistFiftyGeneratedImages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareInsertsAndCatalogueDumps(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.reset_store();
    LoadedJob job = w.leased_job();
    auto db = open_media_runtime_connection(*w.state);
    if (!db) std::abort();
    SQLite::Statement artifact(**db,
                               "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, relative_path, "
                               "absolute_path, mime_type, preview_url, metadata_json, created_at) "
                               "VALUES (?, ?, 'media', ?, ?, 'image/png', ?, ?, ?)");
    SQLite::Statement event(**db,
                            "INSERT INTO media_job_events (event_id, job_id, attempt_id, event_type, message, "
                            "payload_json, created_at) VALUES (?, ?, ?, 'artifact_persisted', ?, ?, ?)");
    state.ResumeTiming();
    for (int n = 1; n <= kImagesPerJob; ++n) {
      const store::MediaAssetRecord asset = bench_asset("media-new-" + std::to_string(n));
      const std::string metadata = write_record_value(asset).dump();
      const std::string now = now_iso();
      artifact.bind(1, make_id("media-job-artifact"));
      artifact.bind(2, job.job.job_id);
      artifact.bind(3, *asset.relative_path);
      artifact.bind(4, *asset.absolute_path);
      artifact.bind(5, *asset.preview_url);
      artifact.bind(6, metadata);
      artifact.bind(7, now);
      artifact.exec();
      artifact.reset();
      event.bind(1, make_id("media-job-event"));
      event.bind(2, job.job.job_id);
      event.bind(3, job.attempt.attempt_id);
      event.bind(4, "Image " + std::to_string(n) + "/50 persisted");
      event.bind(5, metadata);
      event.bind(6, now);
      event.exec();
      event.reset();
      if (!library::persist_media_workspace_catalog(*w.state)) std::abort();
    }
  }
}
BENCHMARK(BM_BareInsertsAndCatalogueDumps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
