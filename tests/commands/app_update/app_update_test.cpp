/*
 * Drives the app update check against a stub server on loopback, from version parsing through the
 * fetch and the comparison up to the gate that throttles checks. Tests that need a server build an
 * UpdateServer, set a reply, make the call and read back the answer, the recorded requests or the
 * events. The guard is carried from call to call, so steps within a test depend on those before.
 */
#include "commands/app_update/app_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "platform/host.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"

namespace vantor::commands::system {
namespace {

using testing::CloudReply;
using Clock = std::chrono::steady_clock;

constexpr const char* kUpdatePath = "/api/updates/app";

// The update server on loopback, with the base address pointed at it.
struct UpdateServer {
  testing::CloudServiceStub server;
  testing::ScopedEnvironment environment;
  testing::EventRecorder events;
  Guarded<AppUpdateCheckState> guard;

  // The base address ends in a slash here and the path begins with one; requests must still arrive
  // under kUpdatePath.
  UpdateServer() { environment.set("VANTOR_UPDATE_BASE_URL", server.base_url() + "/"); }
  void reply(int status, std::string body) { server.on(kUpdatePath, CloudReply{status, std::move(body)}); }
  Result<Json> gate(bool force, Clock::time_point now) {
    return run_app_update_channel(events, force, guard, now);
  }
  std::size_t announcements() const { return events.payloads_of("app:update-available").size(); }
};

TEST(AppUpdateVersion, ParsesFourNumbersLeniently) {
  using V = std::array<std::uint64_t, 4>;
  struct Case {
    std::string_view text;
    V parts;
  };
  // Missing parts read as 0 and a fifth is dropped. A part that is not wholly a number also reads
  // as 0, so "1+build" gives 0 while the 7 after "x" is kept. A dash ends the version, so the 3 of
  // "beta.3" is not taken as the fourth part. The long run of nines does not fit in 64 bits and
  // gives 0.
  for (auto [text, parts] : {Case{"v2.2.0", V{2, 2, 0, 0}}, Case{" V2.2 ", V{2, 2, 0, 0}},
                             Case{"2.2.0.0.9", V{2, 2, 0, 0}}, Case{"2.2.0-beta.3", V{2, 2, 0, 0}},
                             Case{"2.2.1+build", V{2, 2, 0, 0}}, Case{"+3.x.7", V{3, 0, 7, 0}},
                             Case{"99999999999999999999.1", V{0, 1, 0, 0}}, Case{"", V{0, 0, 0, 0}}}) {
    EXPECT_EQ(parse_semver_like(text), parts) << text;
  }
}

TEST(AppUpdateFetch, AsksWithPlatformArchAndVersionAndReadsTheRelease) {
  UpdateServer update;
  update.reply(200, R"({"ready":true,"tag":"v9.0.0","version":null,"releaseName":" R ",)"
                    R"("asset":{"url":"ftp://x/y"},"releaseUrl":"https://example.test/r","extra":[1]})");
  auto latest = fetch_latest_app_update("2.2.0");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(latest->version, "9.0.0");
  EXPECT_EQ(latest->name, " R ");
  // An unusable asset address is not replaced by the release page.
  EXPECT_EQ(latest->html_url, app_download_page_url());
  EXPECT_TRUE(latest->ready);
  // This only carries the server's flag, absent here; that 9.0.0 is newer than 2.2.0 is worked out
  // later, in check_app_update.
  EXPECT_FALSE(latest->update_available);

  auto sent = update.server.requests_to(kUpdatePath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "platform=linux&arch=" + platform::host::service_arch_name() + "&currentVersion=2.2.0");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "Vantor/2.2.0");
  EXPECT_EQ(sent[0].headers.at("accept"), "application/json");
}

TEST(AppUpdateFetch, StatusesAndUnreadableBodies) {
  struct Case {
    int status;
    std::string body, error;
  };
  UpdateServer update;
  // The body is parsed before the status is judged: the 500 with HTML reports the parse error,
  // while the 503 with valid JSON reports its status. A blank version, unlike a null one, does not
  // fall back to the tag.
  for (const auto& [status, body, error] :
       {Case{200, R"({"ready":true})", "更新源没有返回有效版本号"},
        Case{200, R"({"version":"  ","tag":"1.0"})", "更新源没有返回有效版本号"},
        Case{503, R"({})", "更新源请求失败：HTTP 503 Service Unavailable"},
        Case{200, R"({"ready":"yes"})", "invalid type"},
        Case{200, R"({"version":"3.0","version":"3.1"})", "duplicate field `version`"},
        Case{500, "<html>down</html>", "expected value"}}) {
    update.reply(status, body);
    auto latest = fetch_latest_app_update("2.2.0");
    ASSERT_FALSE(latest) << body;
    EXPECT_NE(latest.error().message().find(error), std::string::npos) << body << " gave " << latest.error();
  }

  // No release known: not a failure, nothing to update to.
  update.reply(404, R"({"releaseUrl":"not a url","notes":"n","tag":"v5"})");
  auto unknown = fetch_latest_app_update("2.2.0");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->version, "");
  EXPECT_EQ(unknown->html_url, "not a url");
  EXPECT_EQ(unknown->body, "n");
  EXPECT_FALSE(unknown->ready);
}

TEST(AppUpdateCheck, ComparesVersionsAndAnnouncesEachVersionOnce) {
  struct Case {
    std::string body;
    bool has_update;
  };
  UpdateServer update;
  // Not being ready outweighs a newer version and the server's flag. That flag in turn outweighs
  // the comparison, so 2.1.0 counts as an update for 2.2.0. Parts compare as numbers, which makes
  // 2.10.0 newer, and 2.2.0-rc1 reads as 2.2.0, so it is no update.
  for (const auto& [body, has_update] :
       {Case{R"({"ready":false,"version":"9.0.0","updateAvailable":true})", false},
        Case{R"({"ready":true,"version":"v2.2.0"})", false},
        Case{R"({"ready":true,"version":"2.2.0-rc1"})", false},
        Case{R"({"ready":true,"version":"2.1.0","updateAvailable":true})", true},
        Case{R"({"ready":true,"version":"2.10.0"})", true}}) {
    update.reply(200, body);
    auto answer = check_app_update(update.events, false, update.guard);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["hasUpdate"], has_update) << body;
    EXPECT_EQ((*answer)["notice"]["currentVersion"], "2.2.0");
  }
  // Two new versions seen, two announcements; the same one again is not announced.
  EXPECT_EQ(update.announcements(), 2u);
  ASSERT_TRUE(check_app_update(update.events, false, update.guard));
  EXPECT_EQ(update.announcements(), 2u);
  // Force announces a version again even when it was announced before.
  ASSERT_TRUE(check_app_update(update.events, true, update.guard));
  EXPECT_EQ(update.announcements(), 3u);
  EXPECT_EQ(update.events.payloads_of("app:update-available").back(),
            (Json{{"body", ""}, {"currentVersion", "2.2.0"}, {"htmlUrl", app_download_page_url()},
                  {"latestVersion", "2.10.0"}, {"name", ""}, {"publishedAt", ""}}));
}

TEST(AppUpdateGate, ThrottlesUnforcedChecksForSixHoursFromEveryStart) {
  UpdateServer update;
  update.reply(500, "<html>");
  const Clock::time_point start = Clock::now();
  auto failed = update.gate(false, start);
  // The gate turns a failed check into an ordinary answer with success false and a message.
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["success"], false);
  EXPECT_FALSE((*failed)["message"].get<std::string>().empty());

  // A failed check counts as well; a forced one runs and restarts the interval.
  update.reply(200, R"({"ready":true,"version":"3.0.0"})");
  struct Case {
    bool force;
    std::int64_t seconds;
    bool runs;
  };
  // Seconds count from the first start, and six hours are 21,600. Skipped checks do not move the
  // interval, the forced one at 200 does: 21,799 is still throttled although more than six hours
  // have passed since the first check, and 21,800 runs.
  for (const auto& [force, seconds, runs] :
       {Case{false, 21'599, false}, Case{false, 100, false}, Case{true, 200, true}, Case{false, 200 + 21'599, false},
        Case{false, 200 + 21'600, true}}) {
    auto answer = update.gate(force, start + std::chrono::seconds(seconds));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->contains("throttled"), !runs) << seconds;
    EXPECT_EQ((*answer)["success"], true) << seconds;
  }
  // The failed check at 0, the forced one at 200 and the last at 21,800.
  EXPECT_EQ(update.server.requests_to(kUpdatePath).size(), 3u);
  // A clock reading from before the last start counts as no time passed.
  auto earlier = update.gate(false, start);
  EXPECT_EQ((*earlier)["throttled"], true);
}

TEST(AppUpdateGate, RefusesOverlapAndReportsADamagedGuard) {
  UpdateServer update;
  (void)update.guard.with([](AppUpdateCheckState& state) { state.in_flight = true; }, "");
  // Force passes the interval but not a check already in flight.
  auto forced = update.gate(true, Clock::now());
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, (Json{{"hasUpdate", false},
                           {"inFlight", true},
                           {"message", "Update check already in flight"},
                           {"success", false}}));
  EXPECT_TRUE(update.server.requests_to(kUpdatePath).empty());

  EXPECT_ANY_THROW((void)update.guard.with([](AppUpdateCheckState&) -> int { throw 1; }, ""));
  auto damaged = update.gate(false, Clock::now());
  // An exception thrown inside the guard poisons it, and the gate then gives an error rather than
  // an answer with success false.
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "App update state lock is poisoned");
}

}  // namespace
}  // namespace vantor::commands::system
