/*
 * Drives the speech worker through one HTTP exchange with a stub gateway and checks what it
 * writes: the job, its attempt, the artifact row, the events, the library asset and the log. A
 * test calls serve() first, since that starts the gateway and points the stored settings at it,
 * then leases a job and runs the worker to its end. The last test needs neither gateway nor
 * database and checks how a stored job becomes a speech request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <httplib.h>

#include "library/media_workers/media_worker_world.h"
#include "media_runtime/speech_worker.h"
#include "media_runtime/workers.h"
#include "support/stub_server.h"

namespace vantor::media_runtime::speech_worker_tests {

using worker_world::attempt_id_of;
using worker_world::MediaWorkerWorld;

// A speech gateway on loopback that answers with `status` and remembers the bodies.
class MediaSpeechWorker : public MediaWorkerWorld {
 protected:
  // Call once per test, before the worker runs. The handler keeps its own copies of the status,
  // body and type, since it runs after this function has returned.
  void serve(int status, std::string body, std::string type) {
    gateway.server().set_keep_alive_max_count(1);  // the stub stops without waiting on an idle connection
    gateway.server().Post("/v1/audio/speech", [=, this](const httplib::Request& request, httplib::Response& res) {
      std::lock_guard hold(guard);
      // Parsing without exceptions: a body that is not JSON is recorded as a discarded value, so
      // it still counts as a request and does not throw inside the server thread.
      bodies.push_back(Json::parse(request.body, nullptr, false));
      res.status = status;
      res.set_content(body, type);
    });
    gateway.start();
    auto set = persistence::with_store_mut(*state, [&](store::AppStore& store) {
      store.settings["voice_endpoint"] = gateway.base_url() + "/v1/";
      store.settings["voice_api_key"] = "stored-key";
      store.settings["voice_tts_model"] = "speech-02";
    });
    ASSERT_TRUE(set);
  }

  testing::StubServer gateway;
  // Guards `bodies` between handler threads. The tests look at the list after the worker call has
  // returned.
  std::mutex guard;
  std::vector<Json> bodies;
};

TEST_F(MediaSpeechWorker, TheSpeechIsStoredAsTheJobsAudioArtifactAndCompletesIt) {
  serve(200, "ID3-audio-bytes", "audio/mpeg");
  LoadedJob job = leased("job-say", "audio", "audio-submit", Json{{"input", "你好"}, {"voiceId", "v1"}}, "speech-2.8");
  run_audio_submit_worker(*app, job, slots);

  EXPECT_EQ(job_column("job-say", "status"), "completed");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "speech-2.8");  // the job's model, the request naming none

  const Json result = result_of("job-say");
  EXPECT_EQ(result["success"], true);
  // One result object is written to three places, the job, its attempt and the completed event,
  // and all three must be equal.
  EXPECT_EQ(Json::parse(attempt_column(attempt_id_of("job-say", 1), "response_json")), result);
  auto connection = db();
  SQLite::Statement row(*connection,
                        "SELECT kind, relative_path, absolute_path, mime_type, metadata_json FROM media_job_artifacts");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "audio");
  EXPECT_EQ(row.getColumn(1).getString(), result["relativePath"]);
  EXPECT_EQ(row.getColumn(2).getString(), result["path"]);
  EXPECT_EQ(row.getColumn(3).getString(), "audio/mpeg");
  // The artifact's metadata holds just the asset and the voice; the paths and the mime type have
  // columns of their own.
  EXPECT_EQ(Json::parse(row.getColumn(4).getString()),
            (Json{{"asset", result["asset"]}, {"voiceId", "v1"}}));
  const auto stored = events("job-say");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().type, "completed");
  EXPECT_EQ(stored.back().message, "Speech synthesis completed");
  EXPECT_EQ(stored.back().payload, result);
  EXPECT_EQ(store_assets().size(), 1u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(slots_empty());
}

TEST_F(MediaSpeechWorker, ACancelledJobMakesNoRequestAndAFailedRequestIsRetried) {
  serve(500, "upstream down", "text/plain");
  LoadedJob cancelled = leased("job-c", "audio", "audio-submit", Json{{"input", "x"}, {"voiceId", "v"}});
  // The cancelled job comes first on purpose: `bodies` and the log are still empty, so a request
  // or a log line from it would show.
  set_job_status("job-c", "cancel_requested");
  run_audio_submit_worker(*app, cancelled, slots);
  EXPECT_EQ(job_column("job-c", "status"), "cancelled");
  EXPECT_TRUE(bodies.empty());
  EXPECT_TRUE(log_lines().empty());

  LoadedJob failing = leased("job-f", "audio", "audio-submit", Json{{"input", "x"}, {"voiceId", "v"}});
  run_audio_submit_worker(*app, failing, slots);
  // An HTTP 500 puts the job back in the queue instead of failing it, with the cause in the log.
  EXPECT_EQ(job_column("job-f", "status"), "queued");
  EXPECT_EQ(events("job-f").back().type, "retry_audio_submit");
  // One line in total, so the cancelled job above added none.
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].starts_with("audio submit failed: voice speech failed with HTTP 500")) << log_lines()[0];
  EXPECT_TRUE(slots_empty());
}

TEST(MediaSpeechRequest, TheJobFillsItsIdSourceAndModel) {
  LoadedJob job;
  job.job.job_id = "j1";
  job.job.source = "tool";
  job.job.provider_model = "m-job";
  // The stored request carries an outdated jobId and source. The job's own values replace both,
  // while the model is merely filled in when the request names none.
  job.job.request_json = Json{{"input", "hi"}, {"jobId", "old"}, {"source", "x"}};
  auto request = speech_job_request(job);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->controls.input, "hi");
  EXPECT_EQ(request->job_id, "j1");
  EXPECT_EQ(request->source, "tool");
  EXPECT_EQ(request->controls.model, "m-job");
  // The model is held in two places, the controls and the gateway settings, and both must get the
  // job's value.
  EXPECT_EQ(request->gateway.model, "m-job");
  EXPECT_TRUE(request->runtime_bypass);
  // A model the request names stays; a stored request the channel would refuse fails
  // the job with the same refusal.
  job.job.request_json = Json{{"input", "hi"}, {"model", "m-own"}};
  EXPECT_EQ(speech_job_request(job)->controls.model, "m-own");
  // A text and an array are both valid JSON but not objects, so they get the same refusal.
  for (const Json& other : {Json("text"), Json::array()}) {
    job.job.request_json = other;
    EXPECT_EQ(speech_job_request(job).error().message(), "请求参数应为 JSON 对象");
  }
  job.job.request_json = Json{{"input", "hi"}, {"volume", 3}};
}

}  // namespace vantor::media_runtime::speech_worker_tests
