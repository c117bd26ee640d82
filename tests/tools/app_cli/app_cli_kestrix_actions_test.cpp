/*
 * Checks how kestrix words and a JSON payload become a channel call, with fake channels standing
 * behind the executor. The fixture fills `answers`, a test calls `run`, and `calls()` shows which
 * channel was reached and with what payload. Recorded calls pile up in `sent` during a test, so a
 * loop that counts calls per case clears it first, while tests that expect no call check once at
 * the end. GoogleTest builds a new fixture for each test, so a changed `bundle` or a replaced
 * answer does not leak into the next one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Every Kestrix channel answers with the payload it was sent, except the profile bundle,
// which answers `bundle`.
class AppCliKestrixActionsTest : public AppCliFixture {
 protected:
  AppCliKestrixActionsTest() {
    for (const char* channel :
         {"kestrix:runner-status", "kestrix:runner-start", "kestrix:runner-stop", "kestrix:runner-run-now",
          "kestrix:runner-set-config", "kestrix:task-preview", "kestrix:task-create", "kestrix:task-confirm",
          "kestrix:task-update", "kestrix:task-cancel", "kestrix:task-list", "kestrix:task-stats",
          "kestrix:profile:update-doc", "kestrix:profile:complete-style-definition"}) {
      // Echoing the payload means a verb succeeds whatever it sends, so the cases can concentrate
      // on the recorded call.
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
    // The lambda captures `this` and reads `bundle` when the channel is called, so a test can
    // assign a new bundle and see it in the next answer without registering the channel again.
    answers["kestrix:profile:get-bundle"] = [this](const Json&) -> Result<Json> { return bundle; };
  }

  // Enters at the namespace handler with words that are already split, so neither the line
  // splitter nor the outer result envelope takes part.
  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_kestrix(words, payload);
  }

  // The documents differ in kind on purpose of the reads below: two are texts and `creatorProfile`
  // is an object, which must come back as an object. Its key is camel case, while the verb asks
  // for it as `creator-profile`.
  Json bundle = {{"files", {{"soul", "# soul"}, {"user", "# user"}, {"creatorProfile", {{"tone", "warm"}}}}},
                 {"onboardingState", {{"completedAt", "2026-01-02T03:04:05Z"}}}};
};

TEST_F(AppCliKestrixActionsTest, NoWordsAnswersTheHelpOfServedVerbs) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "kestrix");
  EXPECT_EQ((*help)["success"], true);
  EXPECT_FALSE((*help)["commands"].empty());
  // This check has to precede the helper, because the callback given to the helper runs verbs that
  // can reach channels.
  EXPECT_TRUE(calls().empty());

  app_cli_test::expect_help_verbs_are_served(*help, "kestrix", [&](const Words& words) { return run(words); });
}

TEST_F(AppCliKestrixActionsTest, EachVerbSendsItsChannelAndPayload) {
  struct Case {
    // Words after the namespace: the verb, then its options. For task-list and task-cancel an
    // option outranks the payload, so `--owner-scope me` beats "you". An option that does not
    // decide is passed over: `--include-drafts maybe` leaves the payload's false in force.
    Words words;
    // The JSON that accompanies the words. runner-start and runner-set-config merge it over the
    // options, so `intervalMinutes` ends as 30 and not 5. task-create and task-preview choose one
    // source instead: a filled object is sent alone, and the options are used when the payload is
    // not an object.
    Json payload;
    const char* channel;
    // The exact payload expected at the channel. Absent optional fields are still sent with a
    // default, such as a null `reason`, an empty `patch` object or `includeDrafts` true, whereas
    // `deleteSource` appears only when it was asked for.
    Json sent;
  };
  // task-cancel accepts a draft id in place of a job id and sends either one as `jobDefinitionId`:
  // `--draft-id d1` against a payload holding j9 sends d1. In profile-update the payload's
  // markdown beats the option's, and with neither an empty text is sent.
  // profile-complete-style-definition forwards its payload untouched, even an array.
  const Case cases[] = {
      {{"runner-status", "--x", "1"}, Json{{"y", 2}}, "kestrix:runner-status", Json::object()},
      {{"runner-stop"}, Json::object(), "kestrix:runner-stop", Json::object()},
      {{"runner-run-now"}, Json::object(), "kestrix:runner-run-now", Json::object()},
      {{"task-stats"}, Json::object(), "kestrix:task-stats", Json::object()},
      {{"runner-start", "--interval-minutes", "15"}, Json{{"enabled", true}}, "kestrix:runner-start",
       Json{{"enabled", true}, {"interval-minutes", 15}}},
      {{"runner-set-config", "--intervalMinutes", "5"}, Json{{"intervalMinutes", 30}}, "kestrix:runner-set-config",
       Json{{"intervalMinutes", 30}}},
      {{"task-create", "--name", "opt"}, Json{{"intent", "daily"}}, "kestrix:task-create", Json{{"intent", "daily"}}},
      {{"task-preview", "--name", "opt"}, Json("not an object"), "kestrix:task-preview", Json{{"name", "opt"}}},
      {{"task-confirm", "--draft-id", "d1"}, Json{{"confirm", false}}, "kestrix:task-confirm",
       Json{{"confirm", false}, {"draftId", "d1"}}},
      {{"task-confirm", "--confirm", "FALSE"}, Json{{"draftId", " d2 "}, {"confirm", true}}, "kestrix:task-confirm",
       Json{{"confirm", false}, {"draftId", "d2"}}},
      {{"task-confirm", "--confirm", "no"}, Json{{"draftId", "d3"}, {"confirm", nullptr}}, "kestrix:task-confirm",
       Json{{"confirm", true}, {"draftId", "d3"}}},
      {{"task-update", "--job-definition-id", "j1", "--reason", "fix"}, Json::object(), "kestrix:task-update",
       Json{{"jobDefinitionId", "j1"}, {"patch", Json::object()}, {"reason", "fix"}}},
      {{"task-update"}, Json{{"jobDefinitionId", "j1"}, {"reason", "r"}, {"patch", {{"cron", "0 9 * * *"}}}},
       "kestrix:task-update", Json{{"jobDefinitionId", "j1"}, {"patch", {{"cron", "0 9 * * *"}}}, {"reason", "r"}}},
      {{"task-cancel", "--draft-id", "d1"}, Json{{"jobDefinitionId", "j9"}}, "kestrix:task-cancel",
       Json{{"jobDefinitionId", "d1"}, {"reason", nullptr}}},
      {{"task-cancel"}, Json{{"draftId", "d2"}, {"reason", "dup"}}, "kestrix:task-cancel",
       Json{{"jobDefinitionId", "d2"}, {"reason", "dup"}}},
      // Asked to delete the task, the tool says so to the channel rather than only disabling it.
      {{"task-cancel"}, Json{{"jobDefinitionId", "j2"}, {"deleteSource", true}}, "kestrix:task-cancel",
       Json{{"deleteSource", true}, {"jobDefinitionId", "j2"}, {"reason", nullptr}}},
      {{"task-list"}, Json::object(), "kestrix:task-list", Json{{"includeDrafts", true}, {"ownerScope", nullptr}}},
      {{"task-list", "--include-drafts", "maybe"}, Json{{"includeDrafts", false}}, "kestrix:task-list",
       Json{{"includeDrafts", false}, {"ownerScope", nullptr}}},
      {{"task-list", "--owner-scope", "me"}, Json{{"ownerScope", "you"}}, "kestrix:task-list",
       Json{{"includeDrafts", true}, {"ownerScope", "me"}}},
      {{"profile-bundle"}, Json{{"x", 1}}, "kestrix:profile:get-bundle", Json::object()},
      {{"profile-update", "soul", "--markdown", "opt"}, Json{{"markdown", "pay"}, {"reason", "from payload"}},
       "kestrix:profile:update-doc", Json{{"docType", "soul"}, {"markdown", "pay"}, {"reason", "from payload"}}},
      // The structured action names its document in the payload.
      {{"profile-update"}, Json{{"docType", "identity"}, {"markdown", "# me"}}, "kestrix:profile:update-doc",
       Json{{"docType", "identity"}, {"markdown", "# me"}, {"reason", nullptr}}},
      {{"profile-update", "--type", "user", "--reason", "r"}, Json::object(), "kestrix:profile:update-doc",
       Json{{"docType", "user"}, {"markdown", ""}, {"reason", "r"}}},
      {{"profile-complete-style-definition"}, Json::array({1, 2}), "kestrix:profile:complete-style-definition",
       Json::array({1, 2})},
  };
  for (const Case& c : cases) {
    // Without this the count below would include the calls of earlier cases.
    sent.clear();
    auto answer = run(c.words, c.payload);
    ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
    // Must be an ASSERT, since `front()` on an empty list is undefined.
    ASSERT_EQ(calls().size(), 1u) << c.words.front();
    EXPECT_EQ(calls().front().channel, c.channel) << c.words.front();
    EXPECT_EQ(calls().front().payload, c.sent) << c.words.front() << " " << c.payload.dump();
  }
}

TEST_F(AppCliKestrixActionsTest, ProfileReadAndOnboardingAreCutFromTheBundle) {
  struct Case {
    Words words;
    Json answer;
  };
  // Document names are matched by exact case, so "Soul" finds nothing. An unknown document is
  // still a successful result at this level: the answer carries null content and `success` false,
  // and repeats the name as it was asked.
  const Case reads[] = {
      // The payload names the document when the line does not; the line's word wins.
      {{"profile-read"}, Json{{"content", "# soul"}, {"docType", "soul"}, {"success", true}}},
      {{"profile-read", "user"}, Json{{"content", "# user"}, {"docType", "user"}, {"success", true}}},
      {{"profile-read", "--type", "creator-profile"},
       Json{{"content", {{"tone", "warm"}}}, {"docType", "creator-profile"}, {"success", true}}},
      {{"profile-read", "--doc-type", "Soul"}, Json{{"content", nullptr}, {"docType", "Soul"}, {"success", false}}},
      {{"profile-read", "agent"}, Json{{"content", nullptr}, {"docType", "agent"}, {"success", false}}},
      {{"profile-onboarding"},
       Json{{"completed", true}, {"state", {{"completedAt", "2026-01-02T03:04:05Z"}}}, {"success", true}}},
  };
  for (const Case& c : reads) {
    auto answer = run(c.words, Json{{"docType", "soul"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.words.back();
  }
  for (const auto& c : calls()) EXPECT_EQ(c.channel, "kestrix:profile:get-bundle");
  // With no name in the words or the payload, the document defaults to `user`.
  EXPECT_EQ(*run({"profile-read"}), (Json{{"content", "# user"}, {"docType", "user"}, {"success", true}}));

  // A bundle of the wrong shape must not raise an error. A blank `completedAt` does not count as
  // completed, yet the state exists, so `success` stays true; only the empty bundle below turns it
  // false.
  bundle = {{"files", "not an object"}, {"onboardingState", {{"completedAt", "   "}}}};
  EXPECT_EQ(*run({"profile-read", "soul"}), (Json{{"content", nullptr}, {"docType", "soul"}, {"success", false}}));
  EXPECT_EQ(*run({"profile-onboarding"}),
            (Json{{"completed", false}, {"state", {{"completedAt", "   "}}}, {"success", true}}));
  bundle = Json::object();
  EXPECT_EQ(*run({"profile-onboarding"}), (Json{{"completed", false}, {"state", nullptr}, {"success", false}}));

  // Replaces the fixture's answer to show that a channel error becomes the verb's own error,
  // unlike a missing document, which is reported inside the answer.
  answers["kestrix:profile:get-bundle"] = [](const Json&) -> Result<Json> { return fail("读取档案失败"); };
  for (const char* verb : {"profile-read", "profile-onboarding"}) {
    auto failed = run({verb});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "读取档案失败");
  }
}

TEST_F(AppCliKestrixActionsTest, ProjectsAnswerTheDeprecationWithoutAChannel) {
  for (const char* verb : {"projects", "list-projects"}) {
    auto answer = run({verb});
    ASSERT_TRUE(answer) << answer.error();
    // The answer is fixed, with an empty list, so callers of the old verbs still get the shape
    // they can read.
    EXPECT_EQ(*answer, (Json{{"deprecated", true}, {"projects", Json::array()}, {"success", true}}));
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliKestrixActionsTest, MissingValuesAndUnknownVerbsFailBeforeAnyChannel) {
  // The order of checks shows in the texts: task-update asks for the job id first and for the
  // reason only once `--jobDefinitionId` is given. Verbs are matched by exact case.
  const std::pair<Words, const char*> cases[] = {
      {{"task-confirm"}, "kestrix task-confirm requires --draft-id"},
      {{"task-update"}, "kestrix task-update requires --job-definition-id"},
      {{"task-update", "--jobDefinitionId", "j1"}, "kestrix task-update requires --reason"},
      {{"task-cancel"}, "kestrix task-cancel requires --job-definition-id"},
      {{"profile-update"}, "kestrix profile-update requires --doc-type"},
      {{"profile-update", "--markdown", "x"}, "kestrix profile-update requires --doc-type"},
      {{"Runner-status"}, "unsupported kestrix action: Runner-status"},
      {{"task-list", "--"}, "invalid empty option"},
  };
  for (const auto& [words, text] : cases) {
    // Blank fields are passed on purpose, so the cases prove that whitespace or an empty text
    // counts as missing.
    auto answer = run(words, Json{{"draftId", " "}, {"reason", ""}, {"docType", " "}});
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  // `sent` is not cleared in the loop, so one check covers every case above.
  EXPECT_TRUE(calls().empty());
}

// The verbs that read the model's payload refuse a field they do not take, or one of the
// wrong kind, naming it; the structured profile read names its document in the payload.
TEST_F(AppCliKestrixActionsTest, PayloadFieldsAreReadOnceAndRefusedNamingThem) {
  // Payload fields are held to their JSON type: the text "false" is refused for `confirm`,
  // although the word FALSE after `--confirm` is accepted, because the option parser has already
  // made it a boolean.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"draftId", "d1"}, {"confirm", "false"}}, "请求参数 `confirm` 应为布尔值"},
      {Json{{"jobDefinitionId", "j1"}, {"reason", "r"}, {"patch", "cron"}}, "请求参数 `patch` 应为对象"},
  };
  const char* verbs[] = {"task-confirm", "task-update", "task-cancel"};
  // Each refused payload is paired with the verb at the same index, so both arrays must keep the
  // same order.
  for (std::size_t index = 0; index < std::size(refused); ++index) {
    auto answer = run({verbs[index]}, refused[index].first);
    ASSERT_FALSE(answer) << verbs[index];
    EXPECT_EQ(answer.error().message(), refused[index].second);
  }
  EXPECT_TRUE(calls().empty());

  auto read = executor().execute_structured_action("kestrix.profile.read", Json{{"docType", "soul"}});
  ASSERT_TRUE(read) << read.error();
  // The structured route returns the verb's answer itself, without an `ok` field around it.
  EXPECT_EQ(*read, (Json{{"content", "# soul"}, {"docType", "soul"}, {"success", true}}));
}

TEST_F(AppCliKestrixActionsTest, StructuredActionsAndCommandLinesReachTheSameVerbs) {
  auto structured = executor().execute_structured_action("kestrix.task.cancel", Json{{"jobDefinitionId", "j1"}});
  ASSERT_TRUE(structured) << structured.error();
  auto line = executor().execute(Json{{"command", "kestrix task-cancel --job-definition-id j1 --reason \"no longer\""}});
  ASSERT_TRUE(line) << line.error();
  // Both routes must have reached the channel before the two entries are indexed; the structured
  // call comes first.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].payload, (Json{{"jobDefinitionId", "j1"}, {"reason", nullptr}}));
  EXPECT_EQ(calls()[1].payload, (Json{{"jobDefinitionId", "j1"}, {"reason", "no longer"}}));
  // `execute` wraps the answer in an envelope, so success is read from `ok`.
  EXPECT_EQ((*line)["ok"], true);
}

}  // namespace
}  // namespace vantor::tools::app_cli
