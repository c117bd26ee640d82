#include <gtest/gtest.h>

#include <cmath>

#include "media_runtime/dispatch_world.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/submission.h"

namespace vantor::media_runtime::submission_tests {

using dispatch_world::DispatchWorld;

TEST(MediaSubmissionNumbers, TheFirstKeyThatHoldsAnIntegerWins) {
  struct Case {
    Json payload;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {Json{{"a", 16}}, 16},
      {Json{{"a", " +16 "}}, 16},
      {Json{{"a", "-3"}}, -3},
      {Json{{"a", 20.5}, {"b", 16}}, 16},                      // a fraction is passed over
      {Json{{"a", "20.5"}, {"b", "x"}, {"c", "7"}}, 7},
      {Json{{"a", 18446744073709551615ULL}, {"b", 2}}, 2},  // above the signed range
      {Json{{"a", "9223372036854775808"}}, std::nullopt},
      {Json{{"a", true}, {"b", nullptr}}, std::nullopt},
      {Json::array({1, 2}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_i64_any(c.payload, {"a", "b", "c"}), c.expected) << c.payload.dump();
  }
}

TEST(MediaSubmissionNumbers, TheFirstKeyThatHoldsANumberWins) {
  EXPECT_EQ(payload_f64_any(Json{{"a", 20.5}}, {"a"}), 20.5);
  EXPECT_EQ(payload_f64_any(Json{{"a", 3}}, {"a"}), 3.0);
  EXPECT_EQ(payload_f64_any(Json{{"a", " 1.25e1 "}}, {"a"}), 12.5);
  EXPECT_EQ(payload_f64_any(Json{{"a", "+0.5"}}, {"a"}), 0.5);
  EXPECT_EQ(payload_f64_any(Json{{"a", "fast"}, {"b", "-2"}}, {"a", "b"}), -2.0);
  EXPECT_EQ(payload_f64_any(Json{{"a", "+-2"}, {"b", ""}}, {"a", "b"}), std::nullopt);
  EXPECT_EQ(payload_f64_any(Json("1.5"), {"a"}), std::nullopt);
}

TEST(MediaSubmissionModels, VideoModelIdsAreToldFromImageModels) {
  for (std::string_view id : {"Kling-v2", "veo-3", "SeeDance-1", "wan-t2v", "minimax-hailuo", "runway-gen3",
                              "some-video-model", "x-i2v", "x-r2v"}) {
    EXPECT_TRUE(looks_like_video_model_id(id)) << id;
  }
  for (std::string_view id : {"gpt-image-1", "dall-e-3", "  ", "", "flux-dev"}) {
    EXPECT_FALSE(looks_like_video_model_id(id)) << id;
  }
}

TEST(MediaSubmissionModels, TheImageRouteModelComesBeforeTheImageModelSetting) {
  struct Case {
    Json settings;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Json{{"ai_model_routes_json", R"({"image":{"model":" route-model "}})"}, {"image_model", "flat"}},
       "route-model"},
      {Json{{"ai_model_routes_json", R"({"image":{"modelName":"named"}})"}, {"image_model", "flat"}}, "named"},
      // A present model that is not usable does not fall back to modelName.
      {Json{{"ai_model_routes_json", R"({"image":{"model":"","modelName":"named"}})"}, {"image_model", "flat"}},
       "flat"},
      {Json{{"ai_model_routes_json", "not json"}, {"image_model", " flat "}}, "flat"},
      {Json{{"image_model", "  "}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configured_image_model_from_settings(c.settings), c.expected) << c.settings.dump();
  }
}

class MediaSubmission : public ::testing::Test {
 protected:
  Result<Json> submit(std::string_view kind, const Json& payload) {
    return submit_media_job(*world.app, *world.state, kind, read_media_job_submission(payload));
  }
  std::int64_t count(const std::string& table) {
    return world.db()->execAndGet("SELECT count(*) FROM " + table).getInt64();
  }

  DispatchWorld world{Json{{"image_model", "gpt-image-1"}}};
};

TEST_F(MediaSubmission, KindSourceAndPriorityFollowTheRequest) {
  struct Case {
    std::string kind;
    Json payload;
    std::string stored_kind, source, priority;
  };
  const std::vector<Case> cases = {
      {"video", Json{{"videoSegments", {"a", "b"}}}, "video_sequence", "generation_studio", "interactive"},
      {"video", Json{{"videoSegments", {"a"}}}, "video", "generation_studio", "interactive"},
      {"video", Json{{"videoSegments", {"a"}}, {"segments", {"a", "b", "c"}}}, "video", "generation_studio",
       "interactive"},
      {"video", Json{{"segments", {"a", "b"}}}, "video_sequence", "generation_studio", "interactive"},
      {"video", Json{{"durationSeconds", 16}}, "video_sequence", "generation_studio", "interactive"},
      {"video", Json{{"durationSeconds", "16"}}, "video_sequence", "generation_studio", "interactive"},
      {"video", Json{{"durationSeconds", 15}}, "video", "generation_studio", "interactive"},
      {"video", Json{{"durationSeconds", 20.5}, {"duration", 16}}, "video_sequence", "generation_studio",
       "interactive"},
      {"audio", Json{{"manuscriptPath", nullptr}}, "audio", "manuscripts", "interactive"},
      {"audio", Json{{"toolCallId", "call-1"}}, "audio", "tool", "interactive"},
      {"audio", Json{{"sessionId", "session-1"}}, "audio", "tool", "interactive"},
      {"audio", Json{{"source", "kestrix"}}, "audio", "kestrix", "batch"},
      {"audio", Json{{"source", "background"}}, "audio", "background", "background"},
      {"audio", Json{{"source", "tool"}, {"priority", "Urgent"}}, "audio", "tool", "Urgent"},
  };
  for (const auto& c : cases) {
    auto answer = submit(c.kind, c.payload);
    ASSERT_TRUE(answer) << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ((*answer)["kind"], c.stored_kind) << c.payload.dump();
    EXPECT_EQ((*answer)["source"], c.source) << c.payload.dump();
    EXPECT_EQ((*answer)["priority"], c.priority) << c.payload.dump();
  }
}

TEST_F(MediaSubmission, StoresTheJobItsFirstAttemptAndTheAcceptedEventTogether) {
  // A kind no stage serves stays queued, so the stored rows can be read as written.
  const Json request{{"prompt", "still life"},
                     {"projectId", "project-1"},
                     {"videoProjectPath", " "},
                     {"ownerSessionId", "session-9"}};
  auto answer = submit("still_life", request);
  ASSERT_TRUE(answer) << answer.error();
  const std::string job_id = (*answer)["jobId"];
  EXPECT_EQ(job_id.rfind("media-job-", 0), 0u);
  EXPECT_EQ((*answer)["status"], "queued");
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["providerKey"], "vantor-official");
  EXPECT_EQ((*answer)["providerModel"], nullptr);
  EXPECT_TRUE((*answer)["acceptedAt"].is_string());

  auto db = world.db();
  SQLite::Statement job(*db,
                        "SELECT j.status, j.request_json, j.project_id, j.video_project_path, j.owner_session_id, "
                        "j.current_attempt_no, j.created_at = j.updated_at, a.attempt_no, a.status, "
                        "a.idempotency_key, a.created_at = j.created_at, a.lease_owner IS NULL "
                        "FROM media_jobs j JOIN media_job_attempts a ON a.job_id = j.job_id WHERE j.job_id = ?");
  job.bind(1, job_id);
  ASSERT_TRUE(job.executeStep());
  EXPECT_EQ(job.getColumn(0).getString(), "queued");
  EXPECT_EQ(Json::parse(job.getColumn(1).getString()), request);
  EXPECT_EQ(job.getColumn(2).getString(), "project-1");
  EXPECT_TRUE(job.getColumn(3).isNull());
  EXPECT_EQ(job.getColumn(4).getString(), "session-9");
  EXPECT_EQ(job.getColumn(5).getInt(), 1);
  EXPECT_EQ(job.getColumn(6).getInt(), 1);
  EXPECT_EQ(job.getColumn(7).getInt(), 1);
  EXPECT_EQ(job.getColumn(8).getString(), "queued");
  EXPECT_EQ(job.getColumn(9).getString().rfind("media-idempotency-", 0), 0u);
  EXPECT_EQ(job.getColumn(10).getInt(), 1);
  EXPECT_EQ(job.getColumn(11).getInt(), 1);

  SQLite::Statement event(*db, "SELECT event_type, message, payload_json, attempt_id FROM media_job_events WHERE job_id = ?");
  event.bind(1, job_id);
  ASSERT_TRUE(event.executeStep());
  EXPECT_EQ(event.getColumn(0).getString(), "accepted");
  EXPECT_EQ(event.getColumn(1).getString(), "Media generation job accepted");
  EXPECT_EQ(Json::parse(event.getColumn(2).getString()), request);
  EXPECT_EQ(event.getColumn(3).getString().rfind("media-job-attempt-", 0), 0u);
}

TEST_F(MediaSubmission, AFailedWriteLeavesNoJobBehind) {
  (void)world.db();  // the tables exist before the refusal is installed
  world.execute(
      "CREATE TRIGGER refuse_attempts BEFORE INSERT ON media_job_attempts "
      "BEGIN SELECT RAISE(ABORT, 'attempt refused'); END");
  auto answer = submit("still_life", Json{{"prompt", "x"}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("attempt refused"), std::string::npos) << answer.error();
  EXPECT_EQ(count("media_jobs"), 0);
  EXPECT_EQ(count("media_job_events"), 0);
}

TEST_F(MediaSubmission, ADispatcherThatCannotStartLeavesTheJobQueued) {
  EXPECT_THROW((void)media_runtime::generation_slot(*world.state)
                   .with([](auto&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  auto answer = submit("image", Json{{"prompt", "x"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "media generation runtime lock is poisoned");
  EXPECT_EQ(world.db()->execAndGet("SELECT status FROM media_jobs").getString(), "queued");
}

TEST_F(MediaSubmission, ImageJobsUseTheConfiguredDefaultModelOnly) {
  auto answer = submit("image", Json{{"prompt", "x"}, {"model", "dall-e-3"}, {"provider", "own"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["providerModel"], "gpt-image-1");
  EXPECT_EQ((*answer)["providerKey"], "own");

  struct Case {
    Json settings;
    std::string error_start;
  };
  const std::vector<Case> refused = {
      {Json::object(), "生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型"},
      {Json{{"image_model", "Kling-v2"}},
       "图片生成配置无效：当前默认图片模型 `Kling-v2` 看起来是视频模型。请到设置里改成图片模型。"},
  };
  for (const auto& c : refused) {
    DispatchWorld other(c.settings);
    // With no cloud session the model-default repair finds nothing to fill.
    auto refusal = submit_media_job(*other.app, *other.state, "image", read_media_job_submission(Json{{"prompt", "x"}}));
    ASSERT_FALSE(refusal) << c.settings.dump();
    EXPECT_EQ(refusal.error().message(), c.error_start);
    EXPECT_EQ(other.db()->execAndGet("SELECT count(*) FROM media_jobs").getInt(), 0);
  }
}

TEST_F(MediaSubmission, ProviderKeysAndModelsFollowTheKind) {
  struct Case {
    Json settings;
    std::string kind;
    Json payload;
    std::string provider_key;
    Json provider_model;
  };
  const std::vector<Case> cases = {
      {Json::object(), "voice_clone", Json::object(), "voice", nullptr},
      {Json{{"tts_provider", "tts-host"}, {"voice_clone_model", "clone-1"}}, "voice_clone", Json::object(), "tts-host",
       "clone-1"},
      {Json{{"voice_provider", "vp"}, {"tts_provider", "tts-host"}, {"tts_model", "tts-old"}}, "audio",
       Json::object(), "vp", "tts-old"},
      {Json{{"voice_tts_model", "tts-new"}}, "audio_sequence", Json{{"model", " chosen "}}, "voice", "chosen"},
      {Json{{"video_provider", "vid"}}, "video", Json{{"videoSegments", {"a", "b"}}}, "vid", nullptr},
      {Json{{"video_provider", "vid"}}, "video", Json{{"model", "veo-3"}}, "vantor-official", "veo-3"},
      {Json::object(), "still_life", Json{{"provider", "mine"}}, "mine", nullptr},
  };
  for (const auto& c : cases) {
    DispatchWorld other(c.settings);
    auto answer = submit_media_job(*other.app, *other.state, c.kind, read_media_job_submission(c.payload));
    ASSERT_TRUE(answer) << c.kind << " " << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ((*answer)["providerKey"], c.provider_key) << c.kind << " " << c.settings.dump();
    EXPECT_EQ((*answer)["providerModel"], c.provider_model) << c.kind << " " << c.settings.dump();
  }
}

}  // namespace vantor::media_runtime::submission_tests
