/*
 * Checks the YouTube channels of the advisors: listing videos, retrying and downloading them,
 * storing channel settings and asking for the runner's status. Videos are put straight into the
 * store, and the answers are then compared with the records left behind. Calls that would need the
 * downloader answer with a fixed removal text, so the tests look mainly at the bookkeeping around
 * that failure. Event totals and retry counts build up within a test, which makes the order of its
 * calls matter.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/advisor_ops/advisor_world.h"
#include "commands/advisor_ops/operations.h"

namespace vantor::commands::advisor_ops {
namespace {

using advisor_test_world::advisor;
using advisor_test_world::World;

store::AdvisorVideoRecord video(std::string id, std::string advisor_id, std::string published, std::string status,
                         bool with_url = true) {
  store::AdvisorVideoRecord record;
  record.id = std::move(id);
  record.advisor_id = std::move(advisor_id);
  record.published_at = std::move(published);
  record.status = std::move(status);
  // Uses record.id because the parameter id has already been moved from.
  if (with_url) record.video_url = "https://www.youtube.com/watch?v=" + record.id;
  // A marker value: a test can tell that a record was touched by finding something else here.
  record.updated_at = "1";
  return record;
}

// The order is by publication date, latest first. y leads with 2025-01-02, x and z share a date
// and keep their stored order, and e, without a date, comes last. o belongs to another member and
// is left out despite its later date.
TEST(AdvisorYoutube, VideoListIsNewestFirstAndStable) {
  World world({advisor("a1")});
  world.change([](store::AppStore& s) {
    s.advisor_videos = {video("e", "a1", "", "new"), video("x", "a1", "2025-01-01", "new"),
                        video("y", "a1", "2025-01-02", "new"), video("z", "a1", "2025-01-01", "new"),
                        video("o", "a2", "2026", "new")};
  });
  const Json answer = world.value("advisors:get-videos", {{"advisorId", "a1"}});
  std::vector<std::string> ids;
  for (const Json& v : answer["videos"]) ids.push_back(v["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"y", "x", "z", "e"}));
  EXPECT_EQ(answer["videos"][0].size(), 12u);
  EXPECT_TRUE(answer["youtubeChannel"].is_null());
  // Without an "advisorId" the answer is an empty success, not an error.
  EXPECT_EQ(world.value("advisors:get-videos"), (Json{{"success", true}, {"videos", Json::array()}, {"youtubeChannel", nullptr}}));
}

TEST(AdvisorYoutube, RetryAndDownloadKeepTheFailureBookkeeping) {
  World world({advisor("a1")});
  world.change([](store::AppStore& s) {
    s.advisor_videos = {video("v1", "a1", "1", "failed"), video("v2", "a1", "1", "failed", false),
                        video("v3", "a1", "1", "done")};
  });
  // Run twice so that the retry count of 2 below shows an increment for each run. v3 is "done" and
  // not retried, which leaves a fail count of 2.
  world.value("advisors:retry-failed", {{"advisorId", "a1"}});
  EXPECT_EQ(world.value("advisors:retry-failed", {{"advisorId", "a1"}}),
            (Json{{"failCount", 2}, {"success", true}, {"successCount", 0}}));
  auto videos = world.store().advisor_videos;
  EXPECT_EQ(videos[0].retry_count, 2);
  EXPECT_EQ(videos[0].error_message, "内置 yt-dlp 服务已移除。");
  // A video without a URL counts as a failure as well, but keeps its own reason.
  EXPECT_EQ(videos[1].error_message, "missing video url");
  EXPECT_EQ(videos[0].status, "failed");
  EXPECT_EQ(world.changed().size(), 2u);

  EXPECT_EQ(world.value("advisors:download-video", {{"advisorId", "a1"}, {"videoId", "nope"}}),
            (Json{{"error", "视频不存在"}, {"success", false}}));
  EXPECT_EQ(world.value("advisors:download-video", {{"advisorId", "a1"}, {"videoId", "v2"}}),
            (Json{{"error", "视频缺少 YouTube URL"}, {"success", false}}));
  // The two refused downloads change no record and announce nothing, so the total is still that of
  // the two retries.
  EXPECT_EQ(world.changed().size(), 2u);
  // v3 exists and has a URL, so it gets past both refusals. The attempt is then recorded: "done"
  // turns into "failed", updated_at is renewed and a third event follows.
  EXPECT_EQ(world.value("advisors:download-video", {{"advisorId", "a1"}, {"videoId", "v3"}}),
            (Json{{"error", "内置 yt-dlp 服务已移除。"}, {"success", false}}));
  videos = world.store().advisor_videos;
  EXPECT_EQ(videos[2].status, "failed");
  EXPECT_NE(videos[2].updated_at, "1");
  EXPECT_EQ(world.changed().size(), 3u);
}

TEST(AdvisorYoutube, SettingsRefreshAndRunner) {
  World world({advisor("a1"), advisor("a2")});
  EXPECT_EQ(world.value("advisors:refresh-videos", {{"advisorId", "ghost"}}),
            (Json{{"error", "成员不存在"}, {"success", false}}));
  EXPECT_EQ(world.value("advisors:refresh-videos", {{"advisorId", "a1"}}),
            (Json{{"error", "内置 yt-dlp 服务已移除。"}, {"success", false}}));
  // No member has channel settings yet, so there is nothing to process.
  EXPECT_EQ(world.value("advisors:youtube-runner-run-now"), (Json{{"processed", 0}, {"success", true}}));
  EXPECT_EQ(world.value("advisors:youtube-runner-run-now", {{"advisorId", "ghost"}})["processed"], 0);

  // Only one setting is sent; the interval and channel id checked below are filled in by the
  // operation, and the completed object is both returned and stored.
  const Json updated = world.value("advisors:update-youtube-settings",
                                   {{"advisorId", "a1"}, {"settings", {{"maxDownloadsPerRun", 9}}}});
  const Json channel = updated["youtubeChannel"];
  EXPECT_EQ(channel["maxDownloadsPerRun"], 9);
  EXPECT_EQ(channel["refreshIntervalMinutes"], 180);
  EXPECT_EQ(channel["channelId"], "vantor");
  EXPECT_TRUE(channel["lastBackgroundError"].is_null());
  EXPECT_EQ(world.stored("a1").youtube_channel, channel);
  EXPECT_EQ(world.value("advisors:youtube-runner-status")["status"]["enabled"], true);
  // Now a1 has a channel and is counted; a2 still has none.
  EXPECT_EQ(world.value("advisors:youtube-runner-run-now")["processed"], 1);

  // Switching the background work off for the only configured member turns the runner's "enabled"
  // to false, while the interval stays at 180.
  world.value("advisors:update-youtube-settings", {{"advisorId", "a1"}, {"settings", {{"backgroundEnabled", false}}}});
  EXPECT_EQ(world.value("advisors:youtube-runner-status"),
            (Json{{"status",
                   {{"enabled", false}, {"isTicking", false}, {"lastError", nullptr}, {"lastTickAt", nullptr},
                    {"nextTickAt", nullptr}, {"tickIntervalMinutes", 180}}},
                  {"success", true}}));
  EXPECT_EQ(world.value("advisors:update-youtube-settings", {{"advisorId", "ghost"}}),
            (Json{{"error", "成员不存在"}, {"success", false}}));
  // Unlike the retries and downloads, none of the calls in this test announces a change, not even
  // a stored settings update.
  EXPECT_TRUE(world.changed().empty());
}

TEST(AdvisorYoutube, FetchesAnswerTheRemovalText) {
  World world;
  EXPECT_EQ(world.value("advisors:fetch-youtube-info", {{"channelUrl", "https://youtube.com/@x"}}),
            (Json{{"error", "内置 yt-dlp 服务已移除。"}, {"success", false}}));
  // A count that is not a whole number is refused (the requests test lists those).
  const std::vector<std::pair<Json, int>> counts = {{0, 1}, {-5, 1}, {Json(), 10}, {25, 25}};
  for (const auto& [count, expected] : counts) {
    Json payload = {{"advisorId", "a1"}};
    if (!count.is_null()) payload["videoCount"] = count;
    const Json answer = world.value("advisors:download-youtube-subtitles", payload);
    EXPECT_EQ(answer["failCount"], expected) << count;
    EXPECT_EQ(answer["successCount"], 0);
  }
}

}  // namespace
}  // namespace vantor::commands::advisor_ops
