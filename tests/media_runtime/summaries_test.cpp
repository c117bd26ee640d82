#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "media_job_world.h"
#include "media_runtime/summaries.h"

namespace vantor::media_runtime {
namespace {

using job_world::insert_artifact;
using job_world::insert_job;

MediaJobRecord summary_job(std::string kind, Json request, std::optional<Json> result = std::nullopt,
                           std::string status = "queued") {
  MediaJobRecord job;
  job.job_id = "media-job-1";
  job.kind = std::move(kind);
  job.source = "chat";
  job.priority = "interactive";
  job.status = std::move(status);
  job.provider_key = "default";
  job.request_json = std::move(request);
  job.result_json = std::move(result);
  job.created_at = "1";
  job.updated_at = "2";
  return job;
}

MediaJobAttemptRecord summary_attempt(std::optional<std::string> last_error = std::nullopt) {
  MediaJobAttemptRecord attempt;
  attempt.attempt_id = "a1";
  attempt.job_id = "media-job-1";
  attempt.status = "polling";
  attempt.idempotency_key = "k1";
  attempt.last_error = std::move(last_error);
  attempt.created_at = "1";
  attempt.updated_at = "2";
  return attempt;
}

TEST(MediaJobSummary, TitlesComeFromTheRequestOrTheKindAndPlannedCount) {
  struct Case {
    std::string kind;
    Json request;
    std::string title;
  };
  const std::vector<Case> cases{
      {"image", {{"imagePlanItems", {1, 2, 3, 4}}}, "图片生成 · 4 张"},
      {"image", {{"imagePlanItems", Json::array()}, {"count", 3}}, "图片生成"},
      {"image", {{"count", 2}}, "图片生成 · 2 张"},
      {"image", {{"count", -2}}, "图片生成"},
      {"image", {{"count", 2.0}}, "图片生成"},
      {"image", Json(nullptr), "图片生成"},
      {"image", {{"title", "  poster  "}, {"count", 4}}, "poster"},
      {"image", {{"title", "   "}, {"count", 4}}, "图片生成 · 4 张"},
      {"video", {{"count", 4}}, "视频生成"},
      {"video_sequence", Json::object(), "媒体生成"},
      {"voice_clone", {{"title", 7}}, "媒体生成"},
  };
  for (const auto& [kind, request, title] : cases) {
    auto summary = media_job_summary(summary_job(kind, request), summary_attempt(), 0);
    EXPECT_EQ(summary.at("title"), title) << kind << " " << request.dump();
  }
}

TEST(MediaJobSummary, TheExcerptIsTheTrimmedPromptCutAtNinetySixCharacters) {
  const std::string long_prompt(200, 'p');
  const std::string long_title(200, 't');
  std::string wide_prompt;
  for (int index = 0; index < 100; ++index) wide_prompt += "猫";
  struct Case {
    Json request;
    std::string excerpt;
  };
  const std::vector<Case> cases{
      {{{"prompt", long_prompt}}, std::string(96, 'p')},
      {{{"prompt", "  " + wide_prompt}}, wide_prompt.substr(0, 96 * 3)},
      {{{"prompt", 5}, {"compiledPrompt", " compiled "}}, "compiled"},
      {{{"prompt", "   "}, {"compiledPrompt", "compiled"}}, "图片生成"},
      {{{"title", long_title}}, long_title},
      {Json::object(), "图片生成"},
  };
  for (const auto& [request, excerpt] : cases) {
    auto summary = media_job_summary(summary_job("image", request), summary_attempt(), 0);
    EXPECT_EQ(summary.at("summary"), excerpt) << request.dump();
  }
}

TEST(MediaJobSummary, TheStateLinePrefersErrorThenProgressThenResultErrorThenStatus) {
  const Json four_planned{{"imagePlanItems", {1, 2, 3, 4}}};
  const Json progress{{"progress", {{"completedImages", 3}, {"expectedImages", 5}}}};
  struct Case {
    std::string name;
    MediaJobRecord job;
    std::optional<std::string> error;
    std::int64_t artifacts;
    std::string line;
  };
  const std::vector<Case> cases{
      {"two of four", summary_job("image", four_planned, std::nullopt, "polling"), std::nullopt, 2, "已生成 2/4 张"},
      {"attempt error", summary_job("image", four_planned, std::nullopt, "polling"), "provider said no", 2,
       "provider said no"},
      {"empty attempt error", summary_job("image", four_planned), "", 2, ""},
      {"all four", summary_job("image", four_planned, std::nullopt, "completed"), std::nullopt, 4, "已完成"},
      {"result progress", summary_job("image", four_planned, progress, "polling"), std::nullopt, 0, "已生成 3/5 张"},
      {"count fallback", summary_job("image", {{"count", 3}}, std::nullopt, "submitting"), std::nullopt, 1,
       "已生成 1/3 张"},
      {"no plan", summary_job("image", Json::object(), std::nullopt, "submitting"), std::nullopt, 5, "提交中"},
      {"negative count", summary_job("image", four_planned, std::nullopt, "queued"), std::nullopt, -3, "等待执行"},
      {"video artifacts", summary_job("video", four_planned, std::nullopt, "downloading"), std::nullopt, 2, "下载中"},
      {"result error", summary_job("video", Json::object(), Json{{"error", "timed out"}}, "failed"), std::nullopt, 0,
       "timed out"},
      {"result error not text", summary_job("video", Json::object(), Json{{"error", 5}}, "failed"), std::nullopt, 0,
       "执行失败"},
      {"dead letter", summary_job("audio", Json::object(), std::nullopt, "dead_lettered"), std::nullopt, 0, "处理中"},
      {"cancel asked", summary_job("audio", Json::object(), std::nullopt, "cancel_requested"), std::nullopt, 0,
       "等待取消"},
      {"cancelled", summary_job("audio", Json::object(), std::nullopt, "cancelled"), std::nullopt, 0, "已取消"},
      {"polling", summary_job("video", Json::object(), std::nullopt, "polling"), std::nullopt, 0, "轮询中"},
      {"binding", summary_job("video", Json::object(), std::nullopt, "binding"), std::nullopt, 0, "处理中"},
  };
  for (const auto& [name, job, error, artifacts, line] : cases) {
    auto summary = media_job_summary(job, summary_attempt(error), artifacts);
    EXPECT_EQ(summary.at("latestText"), line) << name;
    EXPECT_EQ(summary.at("error"), error ? Json(*error) : Json(nullptr)) << name;
  }
}

TEST(MediaJobSummary, CarriesTheJobColumnsAndNoHeavyMembers) {
  auto job = summary_job("image", {{"prompt", "cat"}});
  job.owner_session_id = "s1";
  auto summary = media_job_summary(job, summary_attempt(), -1);
  EXPECT_EQ(summary.size(), 25u);
  EXPECT_EQ(summary.at("artifactCount"), 0);
  EXPECT_EQ(summary.at("id"), "media-job-1");
  EXPECT_EQ(summary.at("jobId"), "media-job-1");
  EXPECT_EQ(summary.at("attemptNo"), 1);
  EXPECT_EQ(summary.at("attemptStatus"), "polling");
  EXPECT_EQ(summary.at("status"), "queued");
  EXPECT_EQ(summary.at("ownerSessionId"), "s1");
  EXPECT_TRUE(summary.at("archivedAt").is_null());
  EXPECT_FALSE(summary.contains("request") || summary.contains("attempt") || summary.contains("artifacts"));
}

class MediaJobSummaries : public job_world::MediaJobWorld {};

TEST_F(MediaJobSummaries, ListsFilterLimitAndCountArtifacts) {
  auto db = open();
  db->exec("BEGIN");
  for (int index = 0; index < 205; ++index) {
    insert_job(*db, "media-job-" + std::to_string(1000 + index),
               {{"updated_at", std::to_string(1700000000000 + index)},
                {"kind", index % 2 ? "image" : "video"},
                {"owner_session_id", index < 3 ? "s1" : "s2"}});
  }
  db->exec("COMMIT");
  insert_job(*db, "media-job-archived", {{"updated_at", "1800000000000"}, {"archived_at", "1800000000000"}});
  insert_artifact(*db, "art-1", "media-job-1204");
  insert_artifact(*db, "art-2", "media-job-1204");

  struct Case {
    Json payload;
    std::size_t count;
    std::string first;
  };
  const std::vector<Case> cases{
      {Json::object(), 50, "media-job-1204"},
      {{{"limit", 500}}, 200, "media-job-1204"},
      {{{"limit", -3}}, 1, "media-job-1204"},
      {{{"includeArchived", true}, {"limit", 1}}, 1, "media-job-archived"},
      {{{"kind", " image "}, {"limit", 200}}, 102, "media-job-1203"},
      {{{"ownerSessionId", "s1"}}, 3, "media-job-1002"},
      {{{"source", "agent"}}, 0, ""},
  };
  for (const auto& [payload, count, first] : cases) {
    auto request = read_media_job_list_request(payload, MediaJobListKind::summaries);
    ASSERT_TRUE(request) << payload.dump();
    auto listed = list_media_job_summaries(*state, *request);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->at("success"), true);
    const auto& items = listed->at("items");
    EXPECT_EQ(items.size(), count) << payload.dump();
    if (!items.empty()) {
      EXPECT_EQ(items[0].at("jobId"), first) << payload.dump();
    }
  }
  auto newest = list_media_job_summaries(*state, MediaJobListRequest{.limit = 1});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->at("items")[0].at("artifactCount"), 2);

  insert_job(*db, "media-job-broken", {{"updated_at", "1900000000000"}, {"current_attempt_no", 4}});
  EXPECT_EQ(list_media_job_summaries(*state, MediaJobListRequest{}),
            Result<Json>(fail("attempt missing for job media-job-broken")));
}

TEST_F(MediaJobSummaries, TheSnapshotCountsGroupsDuePollsAndLeases) {
  auto empty = media_runtime_pressure_snapshot(*state);
  ASSERT_TRUE(empty) << empty.error();
  const Json limits{{"dispatchTickMs", 350},
                    {"imageSubmitPerProvider", 8},
                    {"videoDownloadPerProvider", 3},
                    {"videoPollGlobal", 32},
                    {"videoSubmitPerProvider", 4}};
  EXPECT_EQ(*empty, (Json{{"byKindStatus", Json::array()}, {"dueVideoPolls", 0}, {"leasedJobs", 0}, {"limits", limits}}));

  auto db = open();
  const std::int64_t now = now_i64();
  const std::int64_t later = now + 600'000;
  const std::int64_t earlier = now - 600'000;
  insert_job(*db, "media-job-due", {{"kind", "video"}, {"status", "polling"}}, {{"next_poll_at", earlier}});
  insert_job(*db, "media-job-due-null", {{"kind", "video"}, {"status", "polling"}});
  insert_job(*db, "media-job-not-yet", {{"kind", "video"}, {"status", "polling"}}, {{"next_poll_at", later}});
  insert_job(*db, "media-job-retry-later", {{"kind", "video"}, {"status", "polling"}},
             {{"retry_not_before_at", later}});
  insert_job(*db, "media-job-leased", {{"kind", "video"}, {"status", "polling"}},
             {{"lease_expires_at", later}, {"lease_owner", "media-runtime:video-poll"}});
  insert_job(*db, "media-job-image-leased", {{"status", "submitting"}}, {{"lease_expires_at", later}});
  insert_job(*db, "media-job-lapsed", {{"status", "submitting"}}, {{"lease_expires_at", earlier}});
  insert_job(*db, "media-job-archived", {{"kind", "video"}, {"status", "polling"}, {"archived_at", "1"}},
             {{"lease_expires_at", later}});
  // Only the current attempt counts: attempt 1 of this job still holds a lease.
  insert_job(*db, "media-job-retried", {{"kind", "video"}, {"status", "polling"}, {"current_attempt_no", 2}},
             {{"lease_expires_at", later}});
  job_world::insert_row(*db, "media_job_attempts",
                        {{"attempt_id", "a-retried-2"}, {"job_id", "media-job-retried"}, {"attempt_no", 2},
                         {"status", "polling"}, {"idempotency_key", "k"}, {"next_poll_at", later},
                         {"created_at", "1"}, {"updated_at", "1"}});

  auto snapshot = media_runtime_pressure_snapshot(*state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->at("byKindStatus"),
            (Json{{{"count", 2}, {"kind", "image"}, {"status", "submitting"}},
                  {{"count", 6}, {"kind", "video"}, {"status", "polling"}}}));
  EXPECT_EQ(snapshot->at("dueVideoPolls"), 2);
  EXPECT_EQ(snapshot->at("leasedJobs"), 2);
  EXPECT_EQ(snapshot->at("limits"), limits);
}

TEST_F(MediaJobSummaries, AnUnopenableDatabaseIsTheError) {
  std::filesystem::create_directories(home.home());
  std::ofstream(home.home() / "ws") << "a file where the workspace should be";
  EXPECT_FALSE(list_media_job_summaries(*state, MediaJobListRequest{}));
  EXPECT_FALSE(media_runtime_pressure_snapshot(*state));
}

}  // namespace
}  // namespace vantor::media_runtime
