/*
 * Drives the media verbs of AppCliExecutor against scripted channels and checks which channel or
 * command each call reaches and with what request. The fixture fills `answers` with channel
 * replies and installs two recorders as the edit and transcribe commands, so a test runs some
 * words plus a payload and then reads `calls()` or `commands`. Most tests go through
 * `handle_media`, and the last one enters through `execute` with structured actions. The lip-sync
 * verbs also depend on the session, the wait flags and whether the handle carries the application
 * state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/managed_handle.h"
#include "tools/app_cli/app_cli_channel_cases.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/media_commands.h"
#include "tools/executor/executor_test_support.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// What a recorder saw in one call. The session stays optional so that a call outside a session can
// be told from one with a name.
struct MediaCommandCall {
  std::string command;
  std::optional<std::string> session;
  Json request;
};

// Every media channel answers with the payload it was sent; "media:list" holds two
// assets; the edit and transcription commands are played by recorders.
class MediaActionsTest : public app_cli_test::ChannelCaseFixture {
 protected:
  MediaActionsTest() {
    for (const char* channel : {"media:update", "media:bind", "media:delete", "generation:get-job",
                                "generation:list-jobs", "video-gen:generate"}) {
      // Echoing the payload lets a test compare the answer as well as the recorded call with the
      // request that was sent.
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
    // The middle entry has the number 7 as its id and no title, which lets the get test ask for
    // the text "7" and find nothing.
    answers["media:list"] = [](const Json&) -> Result<Json> {
      return Json{{"assets", {{{"id", "A1"}, {"title", "first"}}, {{"id", 7}}, {{"id", "a2"}, {"title", "second"}}}}};
    };
    answers["generation:submit-video"] = [](const Json&) -> Result<Json> { return Json{{"jobId", "job-9"}}; };
    // The commands are installed through a free function and outlive a single call, so the setting
    // stays in place until it is replaced.
    set_app_cli_media_commands({recorder("edit"), recorder("transcribe")});
  }
  // The recorders hold a pointer to this fixture. Clearing them here, before the members are
  // destroyed, keeps a later call from writing into a `commands` vector that is gone.
  ~MediaActionsTest() override { set_app_cli_media_commands({}); }

  // `name` is captured by value because the parameter ends when this function returns, while the
  // command runs later. `this` is captured as a pointer, so the result must not be called after
  // the fixture has ended.
  AppCliMediaCommand recorder(std::string name) {
    return [this, name](const state::AppHandle&, AppState&, const std::optional<std::string>& session,
                        const Json& request) -> Result<Json> {
      commands.push_back({name, session, request});
      return Json{{"ran", name}};
    };
  }

  // Runs outside a session unless one is named, which matters for the lip-sync verbs because the
  // session changes their default.
  Result<Json> run(const Words& words, const Json& payload = Json::object(),
                   std::optional<std::string_view> session = std::nullopt,
                   std::optional<std::string_view> call = std::nullopt) {
    return executor(session, call).handle_media(words, payload);
  }

  // The same through a handle that carries the state, as the application's does, so a
  // follow-up can be registered.
  Result<Json> run_managed(const Words& words, const Json& payload, std::optional<std::string_view> session) {
    // Both shared pointers get deleters that do nothing, since `events` and `state` are members of
    // the fixture and must not be freed when the handle goes out of scope.
    const state::ManagedAppHandle managed(std::shared_ptr<const state::AppHandle>(&events, [](const state::AppHandle*) {}),
                                          std::shared_ptr<AppState>(&state, [](AppState*) {}));
    return AppCliExecutor{managed, state, "team", session, "call-1"}.handle_media(words, payload);
  }

  // Searches the dumped JSON of the tool-update events, so the field that holds the line does not
  // matter. The dump leaves Chinese text unescaped, but a line with quotes or backslashes would
  // appear escaped and not be found.
  bool partial_line_sent(std::string_view line) const {
    for (const Json& payload : executor::executor_test::runtime_payloads_of(events, "runtime:tool-update")) {
      if (payload.dump().find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Filled by the recorders in call order, so an index is the position of the call within the
  // test.
  std::vector<MediaCommandCall> commands;
};

TEST_F(MediaActionsTest, HelpAndVerbsReachTheirChannels) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "media");
  app_cli_test::expect_help_verbs_are_served(*help, "media", [&](const Words& words) { return run(words); });

  // Each row gives words, payload, expected channel and expected request. Listing assets drops
  // options and payload alike, and in the update row the payload's title "P" beats the option's
  // "T". For delete, `--asset-id` wins over `--id`, which wins over the positional word. For a job
  // id, `--jobId` beats the payload, and the payload beats the position: with id " " and jobId " p
  // ", the blank one is passed over and the other is trimmed to "p".
  const app_cli_test::ChannelCase cases[] = {
      {{"list", "--x", "1"}, {{"a", 1}}, "media:list", Json::object()},
      {{"update", "--asset-id", "a1", "--title", "T"}, {{"title", "P"}}, "media:update", {{"asset-id", "a1"}, {"title", "P"}}},
      {{"bind", "--asset-id", "a1"}, {{"manuscriptPath", "m.md"}}, "media:bind", {{"asset-id", "a1"}, {"manuscriptPath", "m.md"}}},
      {{"delete", "pos", "--id", "i", "--asset-id", "a"}, {{"assetId", "ignored"}}, "media:delete", {{"assetId", "a"}}},
      {{"delete", "pos", "--id", "i"}, Json::object(), "media:delete", {{"assetId", "i"}}},
      {{"delete", "pos"}, Json::object(), "media:delete", {{"assetId", "pos"}}},
      {{"status", "pos", "--id", "i", "--jobId", "j"}, {{"jobId", "p"}}, "generation:get-job", {{"jobId", "j"}}},
      {{"job", "pos"}, {{"id", " "}, {"jobId", " p "}}, "generation:get-job", {{"jobId", "p"}}},
      {{"progress", "pos"}, Json::object(), "generation:get-job", {{"jobId", "pos"}}},
      {{"jobs", "--status", "done"}, {{"limit", 3}}, "generation:list-jobs", {{"limit", 3}}},
      {{"generation-jobs"}, Json::object(), "generation:list-jobs", Json::object()},
  };
  expect_channel_cases(cases, [&](const Words& words, const Json& payload) { return run(words, payload); });
}

TEST_F(MediaActionsTest, GetFindsOneAssetByExactId) {
  EXPECT_EQ(*run({"get", "--asset-id", "a2"}), (Json{{"success", true}, {"asset", {{"id", "a2"}, {"title", "second"}}}}));
  // Three ids compete here and `--id` wins, so asset "A1" is returned and not "a2", which both the
  // position and `--asset-id` name.
  EXPECT_EQ((*run({"get", "a2", "--id", "A1", "--asset-id", "a2"}))["asset"]["title"], "first");
  // Ids are compared with their case: the list holds "A1" and "a2", so "a1" matches neither. Not
  // finding an asset is a successful call whose answer says `success` false.
  EXPECT_EQ(*run({"get", "a1"}), (Json{{"success", false}, {"asset", nullptr}}));
  // The text "7" does not match the numeric id 7, because ids that are not strings are never
  // converted for the comparison.
  EXPECT_EQ(*run({"get", "7"}), (Json{{"success", false}, {"asset", nullptr}}));
  // An `assets` member that is not an array counts as an empty list, whereas a failing channel, as
  // in the next step, makes the whole call fail with the channel's own text.
  answers["media:list"] = [](const Json&) -> Result<Json> { return Json{{"assets", "none"}}; };
  EXPECT_EQ(*run({"get", "a2"}), (Json{{"success", false}, {"asset", nullptr}}));
  answers["media:list"] = [](const Json&) -> Result<Json> { return fail("library offline"); };
  EXPECT_EQ(run({"get", "a2"}).error().message(), "library offline");
}

TEST_F(MediaActionsTest, MissingIdsAndUnknownVerbsCallNothing) {
  // Verbs are matched with their case, so "List" is unknown. The lone "--" is refused while the
  // words are read, even though "list" itself is a valid verb.
  const std::pair<Words, const char*> cases[] = {
      {{"get"}, "media get requires --id"},
      {{"delete"}, "media delete requires --asset-id"},
      {{"status"}, "media job status requires jobId"},
      {{"List"}, "unsupported media action: List"},
      {{"list", "--"}, "invalid empty option"},
  };
  for (const auto& [words, error] : cases) {
    auto answer = run(words);
    ASSERT_FALSE(answer) << words.front();
    EXPECT_EQ(answer.error().message(), error) << words.front();
  }
  // Checked once after the loop, as a single channel call from any of the rows would leave an
  // entry here.
  EXPECT_TRUE(calls().empty());
}

TEST_F(MediaActionsTest, EditAndTranscribeHandTheMergedRequestToTheirCommands) {
  // The positional path becomes `sourcePath`. The dashed option stays under its own name and is
  // also copied to `intentSummary`, next to the payload's operations.
  ASSERT_TRUE(run({"edit", "clips/a.mp4", "--intent-summary", "trim intro"}, {{"operations", {{{"type", "trim"}}}}}, "s1"));
  // `--toolPath` supplies `sourcePath` in place of the word "pos", which does not appear in the
  // request at all. `--lang` and `--response-format` are kept and repeated as `language` and
  // `format`.
  ASSERT_TRUE(run({"transcribe", "pos", "--toolPath", "b.mp4", "--lang", "zh", "--response-format", "vtt"}));
  // A structured call carries no words: its payload goes on as it is.
  ASSERT_TRUE(run({"transcribe"}, {{"path", "c.mp4"}, {"format", "srt"}}));
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].command, "edit");
  EXPECT_EQ(commands[0].session, "s1");
  EXPECT_EQ(commands[0].request, (Json{{"intent-summary", "trim intro"},
                                       {"intentSummary", "trim intro"},
                                       {"operations", {{{"type", "trim"}}}},
                                       {"sourcePath", "clips/a.mp4"}}));
  EXPECT_EQ(commands[1].session, std::nullopt);
  EXPECT_EQ(commands[1].request, (Json{{"toolPath", "b.mp4"},
                                       {"lang", "zh"},
                                       {"response-format", "vtt"},
                                       {"sourcePath", "b.mp4"},
                                       {"format", "vtt"},
                                       {"language", "zh"}}));
  EXPECT_EQ(commands[2].request, (Json{{"path", "c.mp4"}, {"format", "srt"}}));
  EXPECT_TRUE(calls().empty());

  // With both commands cleared, the verbs are still recognised but answer with an error that names
  // the command they lack.
  set_app_cli_media_commands({});
  EXPECT_EQ(run({"edit", "a.mp4"}).error().message(), "media.edit is not available");
  EXPECT_EQ(run({"transcribe", "a.mp4"}).error().message(), "media.transcribe is not available");
}

TEST_F(MediaActionsTest, RetalkRequestCarriesTheLipSyncKeys) {
  // The call has no session, so `waitForCompletion` is what sends it to the generating channel.
  // The caller's mode "text-to-video" is overwritten by the verb's own. The two URL options are
  // gathered under `input` with underscore names, whether written with dashes or underscores.
  auto answer = run({"video-retalk", "--video-url", "https://v/1.mp4", "--audio_url", "https://a/1.wav",
                     "--duration-seconds", "12", "--resolution", "720p", "--video-extension", "yes"},
                    {{"mode", "text-to-video"}, {"waitForCompletion", true}}, std::nullopt, "call-7");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].channel, "video-gen:generate");
  const Json request = calls()[0].payload;
  EXPECT_EQ(request["mode"], "videoretalk");
  EXPECT_EQ(request["generationMode"], "video-retalk");
  EXPECT_EQ(request["source"], "tool");
  EXPECT_EQ(request["input"], (Json{{"video_url", "https://v/1.mp4"}, {"audio_url", "https://a/1.wav"}}));
  // The duration remains the text "12" as typed, while the "yes" given for the video extension is
  // turned into the boolean true.
  EXPECT_EQ(request["durationSeconds"], "12");
  EXPECT_EQ(request["resolution"], "720p");
  EXPECT_EQ(request["videoExtension"], true);
  EXPECT_EQ(request["toolCallId"], "call-7");
  EXPECT_EQ(request["toolName"], "workflow");
  EXPECT_FALSE(request.contains("sessionId"));
  EXPECT_TRUE(partial_line_sent("VideoRetalk 任务已提交，正在等待生成视频完成。"));

  // A source and a text input of the caller's stay as they are.
  sent.clear();
  // The text "on" counts as true for the wait flag, as this call has no session either and would
  // otherwise only be submitted.
  ASSERT_TRUE(run({"retalk", "--video-url", "https://v/2.mp4"}, {{"source", "user"}, {"input", "raw"}, {"waitForCompletion", "on"}}));
  EXPECT_EQ(calls().back().payload["source"], "user");
  EXPECT_EQ(calls().back().payload["input"], "raw");
}

TEST_F(MediaActionsTest, RetalkWaitsOrSubmitsWithAFollowUp) {
  struct Case {
    Json payload;
    bool in_session;
    const char* channel;
  };
  // An explicit flag decides first, and without one the session does. An empty payload therefore
  // waits inside a session and only submits outside, while `waitForCompletion` true makes even a
  // call without a session wait.
  const Case cases[] = {
      {Json::object(), true, "video-gen:generate"},
      {{{"background", "no"}}, true, "video-gen:generate"},
      {{{"waitForCompletion", false}}, true, "generation:submit-video"},
      {{{"submitOnly", true}}, true, "generation:submit-video"},
      {{{"waitForCompletion", true}}, false, "video-gen:generate"},
      {Json::object(), false, "generation:submit-video"},
  };
  for (const Case& c : cases) {
    // Dropping the earlier calls makes index 0 below belong to the current row.
    sent.clear();
    auto answer = run_managed({"videoretalk"}, c.payload,
                              c.in_session ? std::optional<std::string_view>("s1") : std::nullopt);
    ASSERT_TRUE(answer) << c.payload << ": " << answer.error();
    ASSERT_EQ(calls().size(), 1u) << c.payload;
    EXPECT_EQ(calls()[0].channel, c.channel) << c.payload;
    const bool submitted = std::string_view(c.channel) == "generation:submit-video";
    // Only a session's submitted job gets a follow-up that posts its video later.
    EXPECT_EQ(answer->contains("followUp"), submitted && c.in_session) << c.payload;
    if (submitted && c.in_session) {
      EXPECT_EQ((*answer)["jobId"], "job-9");
      EXPECT_EQ((*answer)["followUp"]["success"], true) << *answer;
      EXPECT_EQ((*answer)["followUp"]["jobId"], "job-9");
      EXPECT_EQ((*answer)["followUp"]["kind"], "video");
      EXPECT_EQ((*answer)["followUp"]["expectedCount"], 1);
      EXPECT_EQ(calls()[0].payload["sessionId"], "s1");
    }
  }
  // The events are not cleared between rows, so this shows that at least one submitting row sent
  // the line, not which one.
  EXPECT_TRUE(partial_line_sent("VideoRetalk 任务已提交，后台会持续等待结果。"));

  // Two rows submit within a session, the one with `waitForCompletion` false and the one with
  // `submitOnly`. Both receive "job-9", yet each leaves its own task, so equal job ids are not
  // merged.
  const auto tasks = persistence::with_store(state, [](const store::AppStore& store) { return store.runtime_tasks.size(); });
  EXPECT_EQ(*tasks, 2u);

  // A follow-up that cannot be registered is reported in the answer, not as a failure.
  auto unregistered = run({"retalk"}, {{"submitOnly", true}}, "s1", "call-1");
  ASSERT_TRUE(unregistered) << unregistered.error();
  // `run` uses the fixture's plain handle, which carries no state to register with. The job has
  // been submitted by then, so the call succeeds and the error sits inside `followUp`.
  EXPECT_EQ((*unregistered)["followUp"], (Json{{"success", false}, {"error", "application state is not available"}}));

  // A submit answer without a string job id gets no follow-up; a failed submit fails.
  answers["generation:submit-video"] = [](const Json&) -> Result<Json> { return Json{{"jobId", 5}}; };
  EXPECT_FALSE(run_managed({"retalk"}, {{"submitOnly", true}}, "s1")->contains("followUp"));
  answers["generation:submit-video"] = [](const Json&) -> Result<Json> { return fail("queue full"); };
  EXPECT_EQ(run_managed({"retalk"}, {{"submitOnly", true}}, "s1").error().message(), "queue full");
}

TEST_F(MediaActionsTest, StructuredActionsArriveAsTheirVerbs) {
  set_metadata(Json{{"allowedOperateActions", {"media.videoRetalk", "media.transcribe"}}});
  // In a session, without any flag, the lip-sync video is waited for.
  auto retalk = executor().execute(Json{{"action", "media.videoRetalk"}, {"payload", {{"videoUrl", "https://v/1.mp4"}}}});
  ASSERT_TRUE(retalk) << retalk.error();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].channel, "video-gen:generate");
  EXPECT_EQ(calls()[0].payload["videoUrl"], "https://v/1.mp4");
  EXPECT_EQ(calls()[0].payload["sessionId"], "s1");

  // `execute` places the command's result under `data`, unlike `handle_media`, which returns it
  // directly. The payload reaches the command without any added `sourcePath`.
  auto transcribe = executor().execute(Json{{"action", "media.transcribe"}, {"payload", {{"path", "c.mp4"}}}});
  ASSERT_TRUE(transcribe) << transcribe.error();
  EXPECT_EQ((*transcribe)["data"], (Json{{"ran", "transcribe"}}));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].request, (Json{{"path", "c.mp4"}}));
}

}  // namespace
}  // namespace vantor::tools::app_cli
