/*
 * Runs the image worker from a leased job to its end and checks what it leaves in the job and
 * attempt rows, the events, the store and the log. A test leases a job, installs a generator and
 * calls run_image_submit_worker; the generator stores pictures through
 * persist_generated_image_artifact and returns or fails, and the worker then settles the job.
 * Changes made inside the generator, such as a cancel or a deleted row, therefore happen while the
 * worker is in the middle of its run. The installed generator is state outside the fixture, so it
 * must be removed after each test. A few tests call the storing step or the request builder
 * directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "media_runtime/image_artifacts.h"
#include "media_runtime/image_worker.h"
#include "media_runtime/lease_recovery.h"
#include "library/media_workers/media_worker_world.h"
#include "media_runtime/workers.h"
#include "workspace/loaders/media_catalogs.h"

namespace vantor::media_runtime::image_worker_tests {

using worker_world::attempt_id_of;
using worker_world::MediaWorkerWorld;

// The id and paths follow from n: picture(2) is media-image-2 at generated/image-2.png. Only the
// record is made; no file is written at its path. The placeholder field is left alone, which the
// SVG test relies on.
store::MediaAssetRecord picture(int n, std::string extension = ".png", std::string mime = "image/png") {
  store::MediaAssetRecord asset;
  asset.id = "media-image-" + std::to_string(n);
  asset.source = "generated";
  asset.relative_path = "generated/image-" + std::to_string(n) + extension;
  asset.absolute_path = "/ws/media/" + *asset.relative_path;
  asset.mime_type = std::move(mime);
  asset.preview_url = "file://" + *asset.absolute_path;
  asset.created_at = asset.updated_at = "2026-12-17T22:00:00Z";
  asset.exists = true;
  return asset;
}

class MediaImageWorker : public MediaWorkerWorld {
 protected:
  // The generators hold the fixture's pointer or references to a test's locals, so none may stay
  // installed once the test is over.
  ~MediaImageWorker() override { set_image_asset_generator({}); }

  // Installs a generator that stores `count` images and then fails with `error`, or
  // succeeds when `error` is empty; `during(n)` runs after image n was stored.
  void generate(int count, std::string error = "", std::function<void(int)> during = {}) {
    // Captures by copy, because the generator runs after generate() has returned and its arguments
    // are gone.
    set_image_asset_generator([=, this](AppState&, const Json& request, const state::AppHandle& handle,
                                        const LoadedJob& job) -> Result<GeneratedImageAssets> {
      seen_requests.push_back(request);
      GeneratedImageAssets made;
      for (int n = 1; n <= count; ++n) {
        made.assets.push_back(picture(n));
        // The total is fixed at 2 whatever `count` is, so generate(1, ...) stores image 1 of 2 and
        // stops short.
        auto stored = persist_generated_image_artifact(handle, job, made.assets.back(), n, 2);
        // A refused image ends the run with the storing step's own error, and no later image is
        // tried.
        if (!stored) return fail(stored.error());
        if (during) during(n);
      }
      // Comes after the loop, so with an error the images are already stored when the generator
      // fails.
      if (!error.empty()) return fail(error);
      return made;
    });
  }

  // One entry for each run of the generator, so its size also tells how often it ran.
  std::vector<Json> seen_requests;
};

TEST_F(MediaImageWorker, TwoImagesArePersistedOneByOneThenTheJobCompletes) {
  LoadedJob job = leased("job-img", "image", "image-submit", Json{{"prompt", "cat"}, {"source", "x"}});
  std::string status_after_first;
  Json result_after_first;
  generate(2, "", [&](int n) {
    // Only the moment between the two images is kept; without this the second call would overwrite
    // it.
    if (n != 1) return;
    status_after_first = job_column("job-img", "status");
    result_after_first = result_of("job-img");
  });
  run_image_submit_worker(*app, job, slots);

  // The first image is visible in the job before the second is made: the status is already
  // "persisting" and the progress 1 of 2.
  EXPECT_EQ(status_after_first, "persisting");
  EXPECT_EQ(result_after_first["progress"], (Json{{"completedImages", 1}, {"expectedImages", 2}}));
  ASSERT_EQ(result_after_first["assets"].size(), 1u);
  EXPECT_EQ(result_after_first["assets"][0]["kind"], "media");
  EXPECT_EQ(result_after_first["lastCompletedAsset"]["id"], "media-image-1");

  EXPECT_EQ(job_column("job-img", "status"), "completed");
  // Completing the job also gives up the attempt's lease.
  EXPECT_EQ(attempt_column(attempt_id_of("job-img", 1), "lease_owner"), "<null>");
  const Json result = result_of("job-img");
  EXPECT_EQ(result["progress"], (Json{{"completedImages", 2}, {"expectedImages", 2}}));
  ASSERT_EQ(result["assets"].size(), 2u);
  EXPECT_EQ(result["assets"][1]["relativePath"], "generated/image-2.png");  // the records themselves

  std::vector<std::string> messages;
  for (const auto& event : events("job-img")) messages.push_back(event.type + " " + event.message);
  // Each entry is the event's type, a space and its message. The list is exact, so an extra or
  // reordered event fails here.
  EXPECT_EQ(messages, (std::vector<std::string>{"artifact_persisted Image 1/2 persisted",
                                                "artifact_persisted Image 2/2 persisted",
                                                "completed Image generation completed"}));
  EXPECT_EQ(store_assets().size(), 2u);
  // In the catalogue as its loaders read it (the file and its journal).
  EXPECT_EQ(workspace::loaders::load_media_assets_from_fs(home.home() / "ws" / "media").size(), 2u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(slots_empty());

  // The generator ran the job's request at once, under the job's own source.
  ASSERT_EQ(seen_requests.size(), 1u);
  // The request came with source "x"; the job's own source "test" replaces it and the bypass flag
  // is added.
  EXPECT_EQ(seen_requests[0], (Json{{"prompt", "cat"}, {"runtimeBypass", true}, {"source", "test"}}));
}

// Both jobs fail with the same error text. What decides is whether an image was stored: with one,
// the job ends as failed; with none, it goes back to the queue.
TEST_F(MediaImageWorker, AFailureAfterAnImageFailsAtOnceAndBeforeAnyIsRetried) {
  LoadedJob partial = leased("job-partial", "image", "image-submit", Json::object());
  generate(1, "provider exploded");
  run_image_submit_worker(*app, partial, slots);
  EXPECT_EQ(job_column("job-partial", "status"), "failed");
  // An exact comparison: the failure result replaces the progress and asset list written when the
  // image was stored.
  EXPECT_EQ(result_of("job-partial"),
            (Json{{"completedImages", 1}, {"error", "provider exploded"}, {"partial", true}}));

  LoadedJob none = leased("job-none", "image", "image-submit", Json::object());
  generate(0, "provider exploded");
  const std::int64_t before = now_i64();
  run_image_submit_worker(*app, none, slots);
  EXPECT_EQ(job_column("job-none", "status"), "queued");
  const std::int64_t retry_at = std::stoll(attempt_column(attempt_id_of("job-none", 1), "retry_not_before_at"));
  // The delay of 1500 is counted from some moment during the run, so it is bounded by clock
  // readings on both sides. If the clock reads 10000 before and 10040 after, 11500 to 11540
  // passes; the + 1 lets the upper end count.
  EXPECT_GE(retry_at, before + 1500);
  EXPECT_LT(retry_at, now_i64() + 1500 + 1);
  EXPECT_EQ(events("job-none").back().type, "retry_image_submit");

  // Without an installed generator the job is retried with a plain reason.
  set_image_asset_generator({});
  LoadedJob missing = leased("job-missing", "image", "image-submit", Json::object());
  run_image_submit_worker(*app, missing, slots);
  EXPECT_EQ(attempt_column(attempt_id_of("job-missing", 1), "last_error"), "image generator not available");

  // One line for each of the three runs, whether its job failed for good or was queued again.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"image worker failed: provider exploded",
                                                   "image worker failed: provider exploded",
                                                   "image worker failed: image generator not available"}));
  EXPECT_TRUE(slots_empty());
}

// A cancel asked for while the images were generated is not overwritten by the
// completion: the job ends cancelled, its stored images stay.
TEST_F(MediaImageWorker, ACancelRequestedDuringGenerationEndsTheJobCancelled) {
  LoadedJob job = leased("job-cancel", "image", "image-submit", Json::object());
  // The cancel arrives after the image is stored, and the generator still returns success, so the
  // worker reaches its completion step with a cancel pending.
  generate(1, "", [&](int) { set_job_status("job-cancel", "cancel_requested"); });
  run_image_submit_worker(*app, job, slots);
  EXPECT_EQ(job_column("job-cancel", "status"), "cancelled");
  EXPECT_EQ(job_column("job-cancel", "cancel_reason"), "User requested cancellation");
  EXPECT_EQ(events("job-cancel").back().type, "cancelled");
  EXPECT_EQ(store_assets().size(), 1u);
  EXPECT_TRUE(slots_empty());
}

// A worker that outlived its lease finds its job settled by lease recovery: it writes
// neither images nor a completion over the failure.
TEST_F(MediaImageWorker, AWorkerWhoseLeaseWasSettledWritesNothingMore) {
  LoadedJob job = leased("job-late", "image", "image-submit", Json::object());
  set_image_asset_generator([&](AppState& st, const Json&, const state::AppHandle& handle,
                                const LoadedJob& context) -> Result<GeneratedImageAssets> {
    auto connection = db();
    // A lease end of 1 is long past, so the recovery call below treats the lease as run out. This
    // must come before the image is stored, or the storing step would still find a valid lease.
    SQLite::Statement expire(*connection, "UPDATE media_job_attempts SET lease_expires_at = 1 WHERE job_id = ?");
    expire.bind(1, std::string("job-late"));
    expire.exec();
    EXPECT_TRUE(clear_expired_leases(handle, st));
    auto stored = persist_generated_image_artifact(handle, context, picture(1), 1, 1);
    EXPECT_FALSE(stored);
    // The error's prefix marks a lost lease, which sets this refusal apart from other storing
    // failures.
    EXPECT_TRUE(stored.error().message().starts_with(kStageLeaseLost)) << stored.error();
    // Returns success although nothing was stored, so the worker's own completion is put to the
    // test as well as the storing step.
    return GeneratedImageAssets{{picture(1)}};
  });
  run_image_submit_worker(*app, job, slots);
  EXPECT_EQ(job_column("job-late", "status"), "failed");
  // The reason written by the lease recovery stays; the late worker doesn't replace it.
  EXPECT_EQ(attempt_column(attempt_id_of("job-late", 1), "last_error"), "image stage lease expired");
  for (const auto& event : events("job-late")) EXPECT_NE(event.type, "completed");
  EXPECT_TRUE(store_assets().empty());
  EXPECT_TRUE(slots_empty());
}

TEST_F(MediaImageWorker, AJobDeletedDuringGenerationGetsNoWriteAndNoNotice) {
  LoadedJob job = leased("job-deleted", "image", "image-submit", Json::object());
  set_image_asset_generator([&](AppState&, const Json&, const state::AppHandle&,
                                const LoadedJob&) -> Result<GeneratedImageAssets> {
    auto connection = db();
    // Attempts name their job by job_id, so they go first and none is left pointing at a deleted
    // job.
    connection->exec("DELETE FROM media_job_attempts; DELETE FROM media_jobs");
    return GeneratedImageAssets{{picture(1)}};
  });
  run_image_submit_worker(*app, job, slots);
  // The completion must not bring the row back, and a job deleted midway is no failure: nothing is
  // logged, and the slot is still given back.
  EXPECT_EQ(job_column("job-deleted", "status"), "<no row>");
  EXPECT_EQ(updates_sent(), 0u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(slots_empty());
}

TEST_F(MediaImageWorker, APlaceholderIsStoredAsTheSvgItIsAndMarked) {
  LoadedJob job = leased("job-svg", "image", "image-submit", Json::object());
  const store::MediaAssetRecord svg = picture(1, ".svg", "image/svg+xml");
  ASSERT_TRUE(persist_generated_image_artifact(*app, job, svg, 1, 1));
  auto connection = db();
  SQLite::Statement row(*connection, "SELECT relative_path, mime_type, metadata_json FROM media_job_artifacts");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "generated/image-1.svg");
  EXPECT_EQ(row.getColumn(1).getString(), "image/svg+xml");
  // The record itself was never flagged, so the mark can only come from its SVG name or type.
  EXPECT_EQ(Json::parse(row.getColumn(2).getString())["placeholder"], true);
  EXPECT_EQ(result_of("job-svg")["lastCompletedAsset"]["placeholder"], true);

  // A real picture carries no mark.
  ASSERT_TRUE(persist_generated_image_artifact(*app, job, picture(2), 2, 2));
  // The key is left out for a real picture, not set to false, and lastCompletedAsset now describes
  // the second image.
  EXPECT_FALSE(result_of("job-svg")["lastCompletedAsset"].contains("placeholder"));
}

TEST_F(MediaImageWorker, AnImageOfAJobThatIsGoneIsDroppedAndAnAssetWithoutPreviewKeepsNulls) {
  // Only an id, with no row behind it in the database.
  LoadedJob gone;
  gone.job.job_id = "job-gone";
  // Storing for a job that has no row reports success and does nothing, unlike a lost lease, which
  // is an error.
  ASSERT_TRUE(persist_generated_image_artifact(*app, gone, picture(1), 1, 1));
  EXPECT_TRUE(store_assets().empty());
  EXPECT_EQ(updates_sent(), 0u);

  LoadedJob job = leased("job-bare", "image", "image-submit", Json::object());
  store::MediaAssetRecord bare = picture(1);
  bare.preview_url.reset();
  bare.mime_type.reset();
  ASSERT_TRUE(persist_generated_image_artifact(*app, job, bare, 1, 4));
  // Being const, this value can't gain keys when read, so the fields must be present and hold
  // null; leaving them out would not do.
  const Json view = result_of("job-bare")["assets"][0];
  EXPECT_TRUE(view["previewUrl"].is_null());
  EXPECT_TRUE(view["mimeType"].is_null());
  EXPECT_TRUE(view["metadata"]["previewUrl"].is_null());
  // The numbers come straight from the call: index 1 of a total of 4.
  EXPECT_EQ(events("job-bare").back().message, "Image 1/4 persisted");
}

TEST(MediaImageRequest, AnObjectGetsTheBypassFlagAndTheJobSourceAnythingElseStays) {
  LoadedJob job;
  job.job.source = "manuscripts";
  // Text, an array and null have no fields to set, so they pass through unchanged.
  for (const Json& other : {Json("text"), Json::array({1}), Json(nullptr)}) {
    job.job.request_json = other;
    EXPECT_EQ(image_generation_request(job), other);
  }
  // Both fields are already present with other values, which shows that they are overwritten and
  // not merely filled in when absent; the prompt is kept.
  job.job.request_json = Json{{"runtimeBypass", false}, {"source", "tool"}, {"prompt", "p"}};
  EXPECT_EQ(image_generation_request(job),
            (Json{{"runtimeBypass", true}, {"source", "manuscripts"}, {"prompt", "p"}}));
}

}  // namespace vantor::media_runtime::image_worker_tests
