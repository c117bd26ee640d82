/*
 * Submits image jobs through the call that waits for the job's end, and checks both the answer it
 * builds and the request it stores. In the first test a thread stands in for the worker and
 * completes the job straight in the database. In the second the real runtime fails each job, and
 * the stored row shows what was added to the payload. Each world has its own database with at most
 * one job, which is why the helpers can look it up without knowing its id.
 */
#include "media_runtime/compat_generate.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <SQLiteCpp/Statement.h>

#include "media_runtime/dispatch_world.h"

namespace vantor::media_runtime::compat_generate_tests {

using dispatch_world::DispatchWorld;

// No order is given, so the answer is only definite while the table holds a single job.
std::optional<std::string> compat_only_job_id(DispatchWorld& world) {
  auto db = world.db();
  SQLite::Statement query(*db, "SELECT job_id FROM media_jobs");
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getString();
}

Json compat_stored_request(DispatchWorld& world, const std::string& job_id) {
  auto db = world.db();
  SQLite::Statement query(*db, "SELECT request_json FROM media_jobs WHERE job_id = ?");
  query.bind(1, job_id);
  if (!query.executeStep()) return Json();
  return Json::parse(query.getColumn(0).getString());
}

TEST(CompatGenerateAndWait, AFinishedJobAnswersWithItsArtifactMetadataAsTheAssets) {
  DispatchWorld world(Json{{"image_model", "gpt-image-1"}});
  // The test plays the worker: it finishes the job as soon as it shows up (well before
  // the dispatcher's first pass), with one artifact that carries an asset and one that
  // does not.
  std::thread worker([&] {
    // At 10 ms a round this looks for about two seconds and then gives up, so the thread ends even
    // if no job appears.
    for (int i = 0; i < 200; ++i) {
      if (auto id = compat_only_job_id(world)) {
        auto db = world.db();
        ASSERT_TRUE(insert_artifact_with_connection(*db, *id, "media", "generated/a.png", std::nullopt, "image/png",
                                                    std::nullopt, Json{{"id", "media-1"}}));
        ASSERT_TRUE(insert_artifact_with_connection(*db, *id, "log", std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt));
        // The status changes last: the waiting call may read the artifacts as soon as it sees
        // "completed".
        db->exec("UPDATE media_jobs SET status = 'completed' WHERE job_id = '" + *id + "'");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The payload says not to wait, yet the call has to return the finished job.
  auto answer = compat_generate_and_wait(*world.app, *world.state, "image-gen:generate",
                                         read_media_job_submission(
                                             Json{{"prompt", "a cat"}, {"sessionId", "s1"}, {"waitForCompletion", false}}));
  // Joined before the first assertion, because leaving the test with a joinable thread would
  // terminate the program.
  worker.join();
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = *compat_only_job_id(world);
  // The log artifact has no metadata and so adds no entry: two artifacts give one asset.
  EXPECT_EQ(*answer, (Json{{"assets", Json::array({Json{{"id", "media-1"}}})},
                           {"jobId", id},
                           {"kind", "generated-images"},
                           {"status", "completed"},
                           {"success", true}}));
}

TEST(CompatGenerateAndWait, TheRequestGetsItsSourceAndAWaitFlagAndFailuresPassThrough) {
  struct Case {
    Json payload;
    Json source;
  };
  // The key's presence decides, not its value: a null manuscriptPath still gives "manuscripts" and
  // a numeric toolCallId gives "tool". With none of these keys the source is "generation_studio",
  // and an explicit source is kept even when it is null.
  const std::vector<Case> cases = {
      {Json{{"prompt", "p"}, {"manuscriptPath", nullptr}, {"sessionId", "s"}}, "manuscripts"},
      {Json{{"prompt", "p"}, {"toolCallId", 1}}, "tool"},
      {Json{{"prompt", "p"}}, "generation_studio"},
      {Json{{"prompt", "p"}, {"source", nullptr}, {"sessionId", "s"}}, nullptr},
  };
  for (const auto& c : cases) {
    DispatchWorld world(Json{{"image_model", "gpt-image-1"}});
    auto answer = compat_generate_and_wait(*world.app, *world.state, "image-gen:generate", read_media_job_submission(c.payload));
    // No image worker is part of this program yet, so the job fails and its text comes back.
    ASSERT_FALSE(answer) << c.payload.dump();
    const Json request = compat_stored_request(world, *compat_only_job_id(world));
    // The default text tells a missing key from one stored as null, which the last case expects.
    EXPECT_EQ(request.value("source", Json("<absent>")), c.source) << c.payload.dump();
    EXPECT_EQ(request["waitForCompletion"], true);
  }
  DispatchWorld refused;  // no default image model
  auto answer = compat_generate_and_wait(*refused.app, *refused.state, "image-gen:generate",
                                         read_media_job_submission(Json{{"prompt", "p"}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型");
}

}  // namespace vantor::media_runtime::compat_generate_tests
