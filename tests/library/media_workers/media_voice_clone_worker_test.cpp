/*
 * Checks the voice clone worker where no clone is made, after a refusal and after a cancel, and
 * the descriptions it records for them. No gateway is started: a run is judged by the job's
 * status, its events, the attempt's stored response and the log. The last test builds a job by
 * hand and calls the description helpers directly.
 */
#include <gtest/gtest.h>

#include "library/media_workers/media_worker_world.h"
#include "media_runtime/voice_clone_worker.h"
#include "media_runtime/workers.h"

namespace vantor::media_runtime::voice_clone_worker_tests {

using worker_world::attempt_id_of;
using worker_world::MediaWorkerWorld;

// Adds nothing to the shared world; it gives these tests a suite name of their own.
class MediaVoiceCloneWorker : public MediaWorkerWorld {};

TEST_F(MediaVoiceCloneWorker, AFailedCloneLogsTheRequestAndIsRetriedWithItsDescription) {
  // No sample and no gateway settings: the clone operation refuses, which is retried.
  const Json request = {{"model", ""}, {"ownerAssetId", ""}, {"subjectId", "subject-1"}, {"ttsModel", "speech-02"}};
  LoadedJob job = leased("job-clone", "voice_clone", "voice-clone-submit", request, "clone-model");
  run_voice_clone_submit_worker(*app, job, slots);

  EXPECT_EQ(job_column("job-clone", "status"), "queued");
  const auto stored = events("job-clone");
  // The request event is written before the clone is tried, so a refused clone still leaves a
  // record of what was asked, followed by the retry event.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].type, "voice_clone_request");
  EXPECT_EQ(stored[0].message, "Voice clone request started");
  // A blank "model" falls back to the job's model; an empty owner id falls back too.
  EXPECT_EQ(stored[0].payload["model"], "clone-model");
  EXPECT_EQ(stored[0].payload["ownerAssetId"], "subject-1");
  EXPECT_EQ(stored[0].payload["targetTtsModel"], "speech-02");
  EXPECT_TRUE(stored[0].payload["samplePath"].is_null());
  EXPECT_EQ(stored[1].type, "retry_voice_clone_submit");

  // The failed attempt keeps the description as its response, so the model used and the cause can
  // be read from the attempt row without the log.
  const Json described = Json::parse(attempt_column(attempt_id_of("job-clone", 1), "response_json"));
  EXPECT_EQ(described["model"], "clone-model");
  EXPECT_EQ(described["providerModel"], "clone-model");
  // The exact wording is left open; the test needs only that some cause was recorded.
  EXPECT_FALSE(described["upstreamError"].get<std::string>().empty());
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].starts_with("voice clone submit failed: ")) << log_lines()[0];
}

TEST_F(MediaVoiceCloneWorker, ACancelRequestedBeforeTheCloneEndsTheJobWithoutARequest) {
  LoadedJob job = leased("job-stop", "voice_clone", "voice-clone-submit", Json{{"samplePath", "/nowhere.wav"}});
  set_job_status("job-stop", "cancel_requested");
  run_voice_clone_submit_worker(*app, job, slots);
  EXPECT_EQ(job_column("job-stop", "status"), "cancelled");
  // Other events are allowed here. The absence of the request event shows that the cancel was
  // noticed before the clone began.
  for (const auto& event : events("job-stop")) EXPECT_NE(event.type, "voice_clone_request");
}

TEST(MediaVoiceCloneDescription, ARequestThatCannotBeReadKeepsOnlyTheJobsFacts) {
  LoadedJob job;
  job.job.provider_key = "voice";
  job.job.provider_model = "clone-1";
  job.job.request_json = Json("just text");
  // A bare text is valid JSON but not a readable clone request, so no request can be built from
  // it.
  EXPECT_FALSE(voice_clone_job_request(job));
  // A default-constructed request stands for the unreadable one. The model and provider come from
  // the job, and facts nobody supplied appear as null keys instead of being left out, so readers
  // find the same fields each time.
  EXPECT_EQ(voice_clone_request_description(voice_service::VoiceCloneRequest{}, job),
            (Json{{"model", "clone-1"},
                  {"ownerAssetId", nullptr},
                  {"providerKey", "voice"},
                  {"providerModel", "clone-1"},
                  {"sampleFileKey", nullptr},
                  {"samplePath", nullptr},
                  {"targetTtsModel", nullptr}}));
  // The failure form is shorter: it drops the owner and both sample keys and adds the cause as
  // upstreamError.
  EXPECT_EQ(voice_clone_failure_description(voice_service::VoiceCloneRequest{}, job, "boom"), (Json{{"model", "clone-1"},
                                                                {"providerKey", "voice"},
                                                                {"providerModel", "clone-1"},
                                                                {"targetTtsModel", nullptr},
                                                                {"upstreamError", "boom"}}));
}

}  // namespace vantor::media_runtime::voice_clone_worker_tests
