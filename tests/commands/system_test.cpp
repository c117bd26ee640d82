/*
 * Sends log, debug and feedback requests through handle_channel and checks the answers, the store,
 * the log file and what reaches a stub of the cloud service. The first two tests run in the test
 * process and cover name matching, refusals and the helpers that clean feedback fields. The last
 * one is a single long scenario in a child process: it starts logging, fills the log, exports and
 * dismisses a report, then submits feedback. Its steps share one store, report queue and log, so
 * moving or adding a step changes the counts that later checks expect.
 */
#include "commands/system/system.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::system {
namespace {

namespace fs = std::filesystem;

// home has to be declared before state, whose store path is built from it. The last test looks for
// the logs under the folder of that store path, which is also the folder it hands to
// initialize_logging.
struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store_with_settings()};

  // Being static, it can run inside the initialiser of state without relying on any other member.
  // The settings begin as an empty object, to which the scenario later adds the cloud address.
  static store::AppStore store_with_settings() {
    store::AppStore store;
    store.settings = Json::object();
    return store;
  }

  // Leaving out the payload sends a JSON null, which is how the tests ask for a list or a status
  // without arguments. Requests go out as the front end.
  Result<Json> call(std::string_view channel, Json payload = nullptr) {
    return handle_channel(events, {std::string(channel), std::move(payload), ChannelCaller::front_end},
                          state);
  }
};

TEST(SystemChannel, ClaimsOnlyItsOwnNamesExactly) {
  Fixture f;
  // Pins the system area to the first place in the handler table, so putting another area ahead of
  // it fails here.
  EXPECT_EQ(area_channel_handlers().front().area, "system");
  // The names differ from real ones by case, by a trailing blank, by an unknown ending and by an
  // added suffix. Each must get the dispatcher's own unknown-channel text, which shows that names
  // are compared whole, without trimming or folding case.
  for (std::string_view channel :
       {"logs:Get-Status", "logs:get-status ", "logs:nope", "debug:get-runtime-summary-x"}) {
    auto answer = f.call(channel);
    ASSERT_FALSE(answer) << channel;
    EXPECT_EQ(answer.error().message(), unknown_channel_error(channel).message());
  }
  // Claimed names never fall through to the unknown-channel text, even when they fail.
  auto dismissed = f.call("logs:dismiss-report", Json{{"reportId", "   "}});
  // An id of blanks is trimmed to nothing and gets the same refusal as the upload below, which
  // sends no id at all.
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error().message(), "reportId is required");
  auto uploaded = f.call("logs:upload-report", Json::object());
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message(), "reportId is required");
  // Not empty, yet refused like missing text: one character left after trimming is too short for a
  // description.
  auto feedback = f.call("logs:create-feedback-report", Json{{"content", "  x  "}});
  ASSERT_FALSE(feedback);
  EXPECT_EQ(feedback.error().message(), "请填写问题描述");
}

// A category is lowercased and loses blanks and other characters it may not hold, so " Crash Now!
// " becomes "crashnow", while hyphen, underscore and digits stay. The default desktop_bug stands
// in for empty input, not for an empty result: "中文" loses both characters and stays "". A priority
// has to match a known word after trimming and lowercasing, so "  HIGH " gives "high", but
// "critical" falls back to "medium".
TEST(SystemChannel, FeedbackFieldsAreNormalised) {
  struct Case {
    std::string_view input, category, priority;
  };
  for (auto [input, category, priority] :
       {Case{"", "desktop_bug", "medium"}, Case{" Crash Now! ", "crashnow", "medium"},
        Case{"  HIGH ", "high", "high"}, Case{"中文", "", "medium"},
        Case{"critical", "critical", "medium"}, Case{"a-b_C9", "a-b_c9", "medium"}}) {
    EXPECT_EQ(feedback_category(input), category) << input;
    EXPECT_EQ(feedback_priority(input), priority) << input;
  }
  EXPECT_EQ(feedback_source("  "), "desktop");
  // A category is cut at 64 characters rather than refused.
  EXPECT_EQ(feedback_category(std::string(100, 'a')), std::string(64, 'a'));
  // Trims first, then counts characters, not bytes: "héllo w" is seven characters but eight bytes
  // in UTF-8, so a cut by bytes would lose the final w.
  EXPECT_EQ(truncate_chars("  héllo wörld ", 7), "héllo w");
}

// The logging runtime is set once per process, so the channels that need it run in a
// fresh child process and report through its exit code.
TEST(SystemChannel, LogsAndReportsThroughTheLoggingRuntime) {
  // In this style the child starts the test binary afresh and runs this test up to the statement,
  // instead of carrying on from a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must leave through std::exit, since a statement that merely returns fails the
  // expectation. Order matters inside: the disabled status is read before logging starts, and the
  // exported report is dismissed before the feedback part, where exactly one pending report is
  // expected after the upload answered with 500. That failure is still a successful channel
  // answer, with uploaded false and the status in its error text. Two requests reach the stub in
  // all, the failed and the successful one, because uploadNow false sends nothing.
  EXPECT_EXIT(
      {
        Fixture f;
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
          // Failures are counted and the scenario goes on, so one run prints every failed check it
          // reaches. A gtest expectation made in the child would not reach the parent, which sees
          // the exit code and the error output.
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        check((*f.call("logs:get-status")) == Json{{"enabled", false}}, "status before start");
        check(logging::initialize_logging(f.state.store_path.parent_path(), Json::object()).has_value(),
              "start");
        check(f.call("debug:get-status")->value("enabled", false), "status after start");

        for (int i = 0; i < 205; ++i) {
          (void)f.call("logs:append-renderer", Json{{"message", "line " + std::to_string(i)}});
        }
        (void)f.call("logs:append-renderer", Json{{"level", "WARN"}, {"message", "shout"}});
        auto lines = [&](Json payload) {
          // By now 206 lines have been appended, 205 numbered ones and "shout", so a limit of 1000
          // is held at 200 by the cap and not by a lack of lines. A limit of 0 is raised to 1,
          // while 2.5, "7" and a missing payload give the default of 50.
          auto answer = f.call("logs:get-recent", std::move(payload));
          // A refused call counts as 9999, which matches none of the expected 1, 50 or 200, so it
          // shows up as a failed check instead of a read from an answer that is not there.
          return answer ? (*answer)["lines"].size() : 9999;
        };
        check(lines(Json{{"limit", 0}}) == 1, "limit 0 gives one line");
        check(lines(Json{{"limit", 1000}}) == 200, "limit above 200 is held");
        check(lines(Json{{"limit", 2.5}}) == 50, "a fractional limit takes the default");
        check(lines(Json{{"limit", "7"}}) == 50, "a text limit takes the default");
        check(lines(nullptr) == 50, "no payload gives 50");
        check(*f.call("debug:get-recent", Json{{"limit", 3}}) ==
                  *f.call("logs:get-recent", Json{{"limit", 3}}),
              "debug twin");
        auto newest = (*f.call("logs:get-recent", Json{{"limit", 1}}))["lines"][0].get<std::string>();
        check(newest.find("[plugin.bridge][renderer.log] shout") != std::string::npos,
              "default category and event");

        auto exported = f.call("logs:export-bundle", Json::object());
        check(exported && (*exported)["success"] == true, "export without id");
        std::string id = exported ? (*exported)["reportId"].get<std::string>() : "";
        check(exported && fs::exists((*exported)["path"].get<std::string>()), "bundle written");
        auto pending = f.call("logs:list-pending-reports");
        check(pending && pending->size() == 1 && (*pending)[0]["id"] == id, "report pending");
        check(pending && (*pending)[0]["trigger"] == "manual-export", "manual-export trigger");
        auto again = f.call("logs:export-bundle", Json{{"reportId", id}});
        check(again && (*again)["reportId"] == id, "export of a given report");
        auto dismissed = f.call("logs:dismiss-report", Json{{"reportId", id}});
        check(dismissed && (*dismissed)["success"] == true, "dismissed");
        check(f.call("logs:list-pending-reports")->empty(), "queue empty");

        auto consent = f.call("logs:set-upload-consent", Json{{"consent", "always"}});
        check(consent && (*consent)["success"] == true, "consent stored");
        auto settings = persistence::with_store(f.state, [](const store::AppStore& s) { return s.settings; });
        check(settings && (*settings)["diagnostics_upload_consent"] == "always", "consent setting");

        testing::CloudServiceStub cloud;
        cloud.on("/vantor/v1/users/me/feedback", testing::CloudReply{500, R"({"message":"down"})"});
        (void)f.state.store->with(
            [&](store::AppStore& s) { s.settings["vantor_official_base_url"] = cloud.base_url(); }, "");
        auto failed = f.call("logs:create-feedback-report",
                             Json{{"content", "first line\r\nsecond"},
                                  {"context", Json::array({1})},
                                  {"contact", " me@x "}});
        check(failed && (*failed)["success"] == true && (*failed)["uploaded"] == false,
              "a failed upload is no channel error");
        check(failed && (*failed)["error"] == "反馈提交失败：HTTP 500", "status in the error");
        auto still_pending = f.call("logs:list-pending-reports");
        check(failed && still_pending && still_pending->size() == 1 &&
                  (*still_pending)[0]["id"] == (*failed)["report"]["id"],
              "the report stays pending after a failed upload");
        auto sent = cloud.requests_to("/vantor/v1/users/me/feedback");
        Json body = sent.empty() ? Json() : *parse_json(sent[0].body);
        check(!sent.empty() && body["context"] == Json({{"contact", "me@x"},
                                                        {"include_advanced_context", false},
                                                        {"report_id", (*failed)["report"]["id"]}}),
              "context of a list payload");
        check(body["title"] == "first line" && body["content"] == "first line\r\nsecond",
              "title from the first line");
        check(body["client"]["app_version"] == "2.2.0" && body["attachments"] == Json::array(),
              "client and attachments");
        check(body["client"]["platform"] == "linux" && body["client"]["os_version"] == current_os_version() &&
                  body["client"]["trace_id"] == (*failed)["report"]["id"],
              "client platform, system version and trace id");

        cloud.on("/vantor/v1/users/me/feedback", testing::CloudReply{200, R"({"ok":1})"});
        auto sent_ok = f.call("logs:create-feedback-report", Json{{"content", "works now"}});
        check(sent_ok && (*sent_ok)["uploaded"] == true && (*sent_ok)["response"]["ok"] == 1,
              "uploaded");
        auto quiet = f.call("logs:create-feedback-report",
                            Json{{"content", "keep it"}, {"uploadNow", false}});
        check(quiet && (*quiet)["uploaded"] == false && !quiet->contains("error"), "uploadNow false");
        check(cloud.requests_to("/vantor/v1/users/me/feedback").size() == 2, "nothing sent then");
        logging::mark_clean_shutdown_global();
        std::ifstream file(f.state.store_path.parent_path() / "logs/current/renderer.ndjson");
        std::string records((std::istreambuf_iterator<char>(file)), {});
        check(records.find(R"("level":"warn","source":"renderer","category":"plugin.bridge",)"
                           R"("event":"renderer.log","message":"shout")") != std::string::npos,
              "capital WARN logs a warning");
        check(records.find(R"("level":"error","source":"renderer","category":"plugin.bridge",)"
                           R"("event":"renderer.log","message":"line 0")") != std::string::npos,
              "a line without level is an error");
        std::exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::commands::system
