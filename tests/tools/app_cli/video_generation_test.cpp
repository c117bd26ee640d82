/*
 * Checks how a video generation request is filled in and sent, first through the pure helpers and
 * then through the whole action. The helpers turn storyboard shots into a prompt, derive duration
 * and sound from them, choose labels for reference images and merge the result with its project.
 * The action tests replace the application's channels with canned answers and compare the order of
 * calls and their payloads. That order carries meaning: the project is read before generation for
 * its images and script, and again after the new clips are added. Helper defaults fill only what
 * the caller left open, and the action tests check the same for explicit choices.
 */
#include "tools/app_cli/video_generation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "persistence/store_access.h"
#include "state/managed_handle.h"
#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli {
namespace video_generation_test {

using app_cli_test::AppCliFixture;

// The columns are time, picture, sound and shot. The board is built to drive the defaults: its
// latest time, 8.2, rounds up to 9 seconds, and "soft piano" in one row is enough to ask for audio
// although the other row names no sound.
const std::string kBoard =
    "| 时间 | 画面 | 声音 | 景别 |\n|---|---|---|---|\n| 0-3s | cup on desk | soft piano | close-up |\n"
    "| 3-8.2s | hand lifts cup | 未指定 | medium |";

// The fields are in the board's column order: time, picture, sound, shot. One shot has music and
// the other is silent.
std::vector<VideoStoryboardShot> two_shots() {
  return {{"0-3s", "cup", "music", "close"}, {"3-5s", "hand", "静音", "wide"}};
}

TEST(VideoStoryboardPrompt, WalksTheModelThroughReferencesBeatsAndRequirements) {
  // Blank entries are dropped before numbering, in the images and in the labels alike. That leaves
  // three images and the single label "hero", which goes to Image 1; the others take the defaults
  // for their position, so b.png, now second, becomes the last frame.
  const Json request = {{"prompt", "  A calm\n morning   scene "},
                        {"generationMode", "first-last-frame"},
                        {"aspectRatio", "9:16"},
                        {"durationSeconds", 6},
                        {"referenceImages", {"a.png", " ", "b.png", "c.png"}},
                        {"referenceImageLabels", {"", "hero"}},
                        {"firstClip", "clip.mp4"},
                        {"drivingAudio", "voice.mp3"},
                        {"generateAudio", true}};
  // A driving audio outranks generateAudio: though the request sets both, the text has the Audio 1
  // lines and no audio generation section. The brief's line break and repeated blanks are
  // collapsed into single spaces.
  EXPECT_EQ(compose_storyboard_video_prompt(request, two_shots()),
            "Image 1: hero\n"
            "Image 2: last-frame visual reference\n"
            "Image 3: reference-guided visual anchor\n"
            "Clip 1: existing clip reference for motion continuation\n"
            "Audio 1: driving audio reference for tone, speaking rhythm, and beat timing\n\n"
            "Creative brief: A calm morning scene\n\n"
            "Execution spec: single video, 6 seconds, aspect ratio 9:16, mode first-last-frame.\n\n"
            "Approved storyboard beats:\n"
            "Beat 1 (0-3s): Picture: cup; Sound: music; Shot: close.\n"
            "Beat 2 (3-5s): Picture: hand; Sound: 静音; Shot: wide.\n\n"
            "Execution requirements:\n"
            "- Follow the beat order exactly; do not collapse the storyboard into one generic summary.\n"
            "- Preserve the same main character identity, product shape, and prop continuity across all beats.\n"
            "- Keep framing, camera movement, and action progression aligned with the approved 9:16 storyboard.\n"
            "- Respect the first-frame and last-frame references as the fixed endpoints of the motion.\n"
            "- Align body rhythm, lip-sync feel, and timing accents with Audio 1.");
}

TEST(VideoStoryboardPrompt, DefaultsAndTheSentencesEachInputAdds) {
  const auto shots = two_shots();
  // Takes the request by value, so each check starts from its own request and shares only the
  // shots.
  const auto prompt = [&](Json request) { return compose_storyboard_video_prompt(request, shots); };
  // Without inputs: no reference section, text-to-video, 16:9 and 8 seconds.
  const std::string bare = prompt(Json::object());
  EXPECT_TRUE(bare.starts_with("Execution spec: single video, 8 seconds, aspect ratio 16:9, mode text-to-video.\n\n"))
      << bare;
  // One of the shots has music, yet the prompt does not mention audio. Composing does not derive
  // sound from the shots; apply_storyboard_defaults does that and has to run first.
  EXPECT_EQ(bare.find("Audio"), std::string::npos);
  // A duration written as text is not read.
  EXPECT_NE(prompt({{"durationSeconds", "12"}}).find(", 8 seconds,"), std::string::npos);
  // A brief that is itself a storyboard table is left out.
  EXPECT_EQ(prompt({{"prompt", kBoard}}).find("Creative brief"), std::string::npos);
  // Wanted sound without a driving audio: both native-audio sentences.
  const std::string sound = prompt({{"generateAudio", "yes"}});
  // The text "yes" counts as true here, unlike a duration written as text, which is ignored.
  EXPECT_TRUE(
      sound.starts_with("Audio generation: create native background music, ambience, or simple sound design "
                        "from the approved Sound beats.\n\n"));
  EXPECT_TRUE(
      sound.ends_with("- Generate native audio that follows the approved Sound column; do not leave the video "
                      "silent unless the Sound column says silent."));
  // The sentence depends on the mode alone: this request has no reference images and still gets
  // it.
  EXPECT_NE(
      prompt({{"generationMode", "reference-guided"}}).find("- Use the reference images as stable visual anchors"),
      std::string::npos);
  // The first image's default label changes with the mode, so in a continuation it stands for the
  // previous clip.
  const std::string continuation = prompt({{"generationMode", "continuation"}, {"referenceImages", {"x.png"}}});
  EXPECT_TRUE(continuation.starts_with("Image 1: previous clip continuation reference\n\n"));
  EXPECT_NE(continuation.find("- Continue naturally from the reference clip"), std::string::npos);
}

TEST(VideoStoryboardDefaults, DurationAndSoundComeFromTheShotsOnlyWhenLeftOpen) {
  // The largest time is 12.5, which gives 13 seconds. Both sound cells count as silence, the
  // second whatever its letter case.
  const std::vector<VideoStoryboardShot> timed = {{"0-3s", "a", "未指定", "x"}, {"8-12.5s", "b", "NO AUDIO", "y"}};
  // Neither time cell holds a number above zero: one is a word, the other only zeros. The blanks
  // around the first sound cell must not hide that it means silence.
  const std::vector<VideoStoryboardShot> untimed = {{"开场", "a", " 静音 ", "x"}, {"00:00", "b", "Silent", "y"}};
  // The first cell means no sound and the second names music; a single such cell is enough to set
  // generateAudio.
  const std::vector<VideoStoryboardShot> music = {{"0-2s", "a", "无", "x"}, {"2-4s", "b", "upbeat drums", "y"}};
  struct Case {
    const char* name;
    Json request;
    std::vector<VideoStoryboardShot> shots;
    Json expected;
  };
  // Silence leaves generateAudio out and does not set it to false, so a missing key means that
  // nothing was asked for. Keys the caller gave stay as they are, including the text "5".
  const Case cases[] = {
      {"largest time rounded up, silence words ask for nothing", Json::object(), timed, {{"durationSeconds", 13}}},
      {"no positive number gives no duration", Json::object(), untimed, Json::object()},
      {"a caller's duration stays, even as text", {{"durationSeconds", "5"}}, timed, {{"durationSeconds", "5"}}},
      {"one sound cell with music asks for audio",
       Json::object(),
       music,
       {{"durationSeconds", 4}, {"generateAudio", true}}},
      {"a caller's false stays", {{"generateAudio", false}}, music, {{"durationSeconds", 4}, {"generateAudio", false}}},
      {"a driving audio needs no generated sound",
       {{"drivingAudio", "v.mp3"}},
       music,
       {{"drivingAudio", "v.mp3"}, {"durationSeconds", 4}}},
      {"nothing for an empty storyboard", Json::object(), {}, Json::object()},
  };
  for (const Case& c : cases) {
    // The defaults are written into the request in place, so each case works on a copy. Comparing
    // the whole object also catches a key that should not have been added.
    Json request = c.request;
    apply_storyboard_defaults(request, c.shots);
    EXPECT_EQ(request, c.expected) << c.name;
  }
}

TEST(VideoGenerationHelpers, ImageAssetsLabelsAndMergedResults) {
  // Either an image type or an image extension in one of the path fields is enough, ignoring
  // letter case and surrounding blanks. So a video type with "a.JPEG" passes, and so does a clip
  // with an image preview. Numbers and blank text in a path field are ignored, and a value that is
  // not an object is no image.
  const std::pair<Json, bool> assets[] = {
      {{{"mimeType", " IMAGE/png "}}, true},
      {{{"mimeType", "video/mp4"}, {"src", "a.JPEG"}}, true},
      {{{"absolutePath", "a.mp4"}, {"previewUrl", "thumb.webp"}}, true},
      {{{"relativePath", "notes.txt"}}, false},
      {{{"src", 5}, {"mediaPath", "  "}}, false},
      {Json::array(), false},
  };
  for (const auto& [asset, image] : assets) EXPECT_EQ(asset_looks_like_image(asset), image) << asset;

  // Positions count from zero. Each mode has special labels only for its first places: one in a
  // continuation, two between a first and a last frame.
  EXPECT_EQ(default_reference_image_label("continuation", 0), "previous clip continuation reference");
  EXPECT_EQ(default_reference_image_label("continuation", 1), "reference-guided visual anchor");
  EXPECT_EQ(default_reference_image_label("first-last-frame", 2), "reference-guided visual anchor");
  // The mode is compared with its exact letter case, so this spelling gets the general label.
  EXPECT_EQ(default_reference_image_label("First-Last-Frame", 0), "reference-guided visual anchor");

  // A result that is not an object has no place for extra fields and is returned as it is, even
  // when a project path is given.
  EXPECT_EQ(merge_video_generation_result(Json("text"), "video/a", Json::object()), Json("text"));
  EXPECT_EQ(merge_video_generation_result({{"assets", Json::array()}}, std::nullopt, std::nullopt),
            (Json{{"assets", Json::array()}, {"kind", "generated-videos"}}));
  // Old values of kind and videoProjectId are overwritten. The id is the last part of the path
  // without its extension, so "video/teaser.md" gives "teaser", while the path itself is stored as
  // given.
  EXPECT_EQ(merge_video_generation_result({{"kind", "old"}, {"videoProjectId", "x"}}, "video/teaser.md",
                                          Json{{"success", true}}),
            (Json{{"kind", "generated-videos"},
                  {"videoProject", {{"success", true}}},
                  {"videoProjectId", "teaser"},
                  {"videoProjectPath", "video/teaser.md"}}));
}

// The manuscripts, subjects and generation channels played by the recording bridge.
class VideoGenerateTest : public AppCliFixture {
 protected:
  // Each channel a test may reach gets a canned answer that succeeds; a test replaces single
  // entries to make one step fail or answer differently.
  VideoGenerateTest() {
    // Captures the fixture and reads project_state when called, so a change made by a test before
    // its run is seen.
    answers["manuscripts:get-video-project-state"] = [this](const Json&) -> Result<Json> { return project_state; };
    answers["manuscripts:add-package-clip"] = [](const Json&) -> Result<Json> { return Json{{"success", true}}; };
    answers["subjects:get"] = [](const Json& payload) -> Result<Json> {
      const std::string id = payload["id"];
      // The blank first image path has to be skipped in favour of the second. The id appears in
      // both file names, so a test can tell which subject a reference came from.
      return Json{{"subject",
                   {{"id", id},
                    {"absoluteImagePaths", {" ", "/subjects/" + id + ".png"}},
                    {"absoluteVoicePath", "/voices/" + id + ".wav"}}}};
    };
    answers["video-gen:generate"] = [](const Json&) -> Result<Json> {
      // The middle id is a number. Only the two text ids can be filed as clips, which is why three
      // assets lead to two add-package-clip calls.
      return Json{{"assets", {{{"id", "m1"}}, {{"id", 7}}, {{"id", "m2"}}}}, {"success", true}};
    };
    answers["generation:submit-video"] = [](const Json&) -> Result<Json> { return Json{{"jobId", "job-9"}}; };
  }

  // Runs in session "s1" unless told otherwise. Passing nullopt stands for a call outside a
  // session, which changes whether the action waits by default.
  Result<Json> run(const Json& payload, const Words& words = {}, std::optional<std::string_view> session = "s1") {
    auto args = parse_cli_args(words);
    EXPECT_TRUE(args);
    return executor(session).handle_video_generate(*args, payload);
  }

  std::vector<std::string> channels() const {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call.channel);
    return names;
  }

  // Returns the payload of the first call only; later calls on the same channel have to be read
  // from calls() by position. Null means the channel was not called, which tests use as proof that
  // a road was not taken.
  Json sent_to(std::string_view channel) const {
    for (const auto& call : calls()) {
      if (call.channel == channel) return call.payload;
    }
    return nullptr;
  }

  // Each asset covers one case: a video clip, an image whose blank absolutePath must give way to
  // src, an asset with nothing but a preview, and an image with only a relative path. The
  // confirmed approval lets the script body act as the storyboard.
  Json project_state = {{"success", true},
                        {"project",
                         {{"assets",
                           {{{"id", "a"}, {"mimeType", "video/mp4"}, {"absolutePath", "/p/clip.mp4"}},
                            {{"id", "b"}, {"mimeType", "image/png"}, {"absolutePath", " "}, {"src", "/p/cover.png"}},
                            {{"id", "c"}, {"previewUrl", "/p/thumb.jpg"}},
                            {{"id", "d"}, {"relativePath", "p/still.webp"}}}},
                          {"scriptApproval", {{"status", "confirmed"}}},
                          {"scriptBody", kBoard}}}};
};

TEST_F(VideoGenerateTest, WaitingRoadFilesTheVideoIntoTheBoundProject) {
  // No key says whether to wait, so being in a session decides for waiting. The wide or tall
  // format is given as a word and has to reach the prompt as 3:4.
  auto answer = run({{"videoProjectPath", "video/teaser.md"}, {"prompt", "a cup of tea"}, {"ratio", "竖版"}});
  ASSERT_TRUE(answer) << answer.error();
  // The state is read first because the request needs its images and script. The second read comes
  // after both clips were added, so that the answer shows the project with them in it.
  EXPECT_EQ(channels(), (std::vector<std::string>{"manuscripts:get-video-project-state", "video-gen:generate",
                                                  "manuscripts:add-package-clip", "manuscripts:add-package-clip",
                                                  "manuscripts:get-video-project-state"}));
  // The ".md" of the payload is removed before the path goes to a channel.
  EXPECT_EQ(sent_to("manuscripts:get-video-project-state"), (Json{{"filePath", "video/teaser"}}));
  // Index 3 is the second clip call, after the state read, the generation and the clip for m1. The
  // asset with the numeric id was skipped between them.
  EXPECT_EQ(calls()[3].payload, (Json{{"assetId", "m2"}, {"filePath", "video/teaser"}}));

  const Json request = sent_to("video-gen:generate");
  // The project's images (an image type or an image path), never its clip or a preview.
  EXPECT_EQ(request["referenceImages"], (Json{"/p/cover.png", "p/still.webp"}));
  // The caller gave no mode; having reference images is what moves it away from text-to-video.
  EXPECT_EQ(request["generationMode"], "reference-guided");
  EXPECT_EQ(request["videoProjectPath"], "video/teaser");
  EXPECT_EQ(request["sessionId"], "s1");
  EXPECT_EQ(request["toolCallId"], "call-1");
  EXPECT_EQ(request["toolName"], "workflow");
  // The confirmed script drives duration, sound and the composed prompt.
  EXPECT_EQ(request["durationSeconds"], 9);
  EXPECT_EQ(request["generateAudio"], true);
  const std::string prompt = request["prompt"];
  EXPECT_TRUE(
      prompt.starts_with("Image 1: reference-guided visual anchor\nImage 2: reference-guided visual anchor\n"
                         "Audio generation: "))
      << prompt;
  // The caller's prompt is not lost when the storyboard prompt is composed: it becomes the
  // creative brief.
  EXPECT_NE(prompt.find("Creative brief: a cup of tea\n\nExecution spec: single video, 9 seconds, aspect ratio 3:4, "
                        "mode reference-guided."),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("Beat 2 (3-8.2s): Picture: hand lifts cup; Sound: 未指定; Shot: medium."), std::string::npos);

  EXPECT_EQ((*answer)["kind"], "generated-videos");
  EXPECT_EQ((*answer)["videoProjectPath"], "video/teaser");
  EXPECT_EQ((*answer)["videoProjectId"], "teaser");
  EXPECT_EQ((*answer)["videoProject"], project_state);
  // The answer keeps all three assets, including the one that could not be filed as a clip.
  EXPECT_EQ((*answer)["assets"].size(), 3u);
  const std::string events_text = dump_compact(Json(events.payloads_of("runtime:event")));
  EXPECT_NE(events_text.find("视频生成任务已提交，正在等待视频完成。"), std::string::npos) << events_text;
}

TEST_F(VideoGenerateTest, ReferencesAreExplicitFirstThenSubjectsAtMostFiveOnce) {
  // From the explicit list, the number, the blank and the repeat fall away, leaving two. The image
  // of s1 is already among them, so s2, s3 and s4 fill the places up to five. If repeats were
  // counted before removal, the last subject would be lost.
  auto answer = run({{"referenceImages", {" /r/1.png ", 3, "/subjects/s1.png", "", "/r/1.png"}},
                     {"subjectIds", {"s1", "s2", "s3", "s4"}},
                     {"projectId", "video/teaser"},
                     {"waitForCompletion", true}});
  ASSERT_TRUE(answer) << answer.error();
  const Json request = sent_to("video-gen:generate");
  // Explicit references hide the project's images; repeats are kept once.
  EXPECT_EQ(request["referenceImages"],
            (Json{"/r/1.png", "/subjects/s1.png", "/subjects/s2.png", "/subjects/s3.png", "/subjects/s4.png"}));
  // The first subject's voice drives the video, so no sound is generated.
  EXPECT_EQ(request["drivingAudio"], "/voices/s1.wav");
  // The project's script has a sound cell that would ask for audio, so the voice has to be set
  // before the storyboard defaults are applied.
  EXPECT_FALSE(request.contains("generateAudio"));
  EXPECT_NE(request["prompt"].get<std::string>().find("Audio 1: driving audio reference"), std::string::npos);
}

TEST_F(VideoGenerateTest, CallerChoicesWinOverWhatTheRequestWouldFillIn) {
  // Three sources offer a driving audio: the command option, the payload and the voice of s1. The
  // option wins. The explicit mode also stays, although a reference image alone would give
  // reference-guided.
  auto answer = run({{"referenceImages", {"/r/1.png"}},
                     {"generationMode", "continuation"},
                     {"drivingAudio", "/payload.wav"},
                     {"subjectIds", {"s1"}},
                     {"firstClip", " /c.mp4 "}},
                    {"--driving-audio", "/option.wav"});
  ASSERT_TRUE(answer) << answer.error();
  const Json request = sent_to("video-gen:generate");
  EXPECT_EQ(request["generationMode"], "continuation");
  EXPECT_EQ(request["drivingAudio"], "/option.wav");
  EXPECT_EQ(request["firstClip"], "/c.mp4");
  // Without a project the manuscripts channels are not touched, as the list of calls at the end
  // confirms, and the answer gets no project fields.
  EXPECT_FALSE(request.contains("videoProjectPath"));
  // No storyboard: the prompt is not rewritten.
  EXPECT_FALSE(request.contains("prompt"));
  EXPECT_EQ(*answer, (Json{{"assets", {{{"id", "m1"}}, {{"id", 7}}, {{"id", "m2"}}}},
                           {"kind", "generated-videos"},
                           {"success", true}}));
  EXPECT_EQ(channels(), (std::vector<std::string>{"subjects:get", "video-gen:generate"}));
}

TEST_F(VideoGenerateTest, BackgroundRoadRegistersAFollowUpOnlyInASession) {
  // A handle that carries the application state, as the running application's does.
  const state::ManagedAppHandle app(std::shared_ptr<const state::AppHandle>(&events, [](const state::AppHandle*) {}),
                                    std::shared_ptr<AppState>(&state, [](AppState*) {}));
  // The handle's shared pointers have deleters that do nothing, because the fixture owns the
  // events and the state. The handle and this executor must therefore not outlive the test body.
  const AppCliExecutor managed{app, state, "team", "s1", "call-1"};
  auto in_session =
      managed.handle_video_generate({}, {{"prompt", "p"}, {"background", "yes"}, {"path", "video/teaser"}});
  ASSERT_TRUE(in_session) << in_session.error();
  // Null shows that the waiting channel was not used; the job went through
  // generation:submit-video.
  EXPECT_EQ(sent_to("video-gen:generate"), nullptr);
  EXPECT_EQ((*in_session)["jobId"], "job-9");
  EXPECT_EQ((*in_session)["kind"], "generated-videos");
  // The project is still attached to the answer, although there are no clips to add yet.
  EXPECT_EQ((*in_session)["videoProject"], project_state);
  const Json follow_up = (*in_session)["followUp"];
  EXPECT_EQ(follow_up["success"], true) << follow_up;
  EXPECT_EQ(follow_up["jobId"], "job-9");
  EXPECT_EQ(follow_up["kind"], "video");
  EXPECT_EQ(follow_up["expectedCount"], 1);
  const std::string events_text = dump_compact(Json(events.payloads_of("runtime:event")));
  EXPECT_NE(events_text.find("视频生成任务已提交，后台会持续等待结果。"), std::string::npos) << events_text;

  // A follow-up that cannot be registered is reported in the answer, not as a failure.
  auto unregistered = run({{"prompt", "p"}, {"submitOnly", true}});
  ASSERT_TRUE(unregistered) << unregistered.error();
  EXPECT_EQ((*unregistered)["followUp"], (Json{{"error", "application state is not available"}, {"success", false}}));

  // Outside a session the action never waits and leaves no follow-up.
  sent.clear();
  auto outside = run({{"prompt", "p"}}, {}, std::nullopt);
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ(channels(), (std::vector<std::string>{"generation:submit-video"}));
  // The whole object is compared, which also proves that there is no followUp key.
  EXPECT_EQ(*outside, (Json{{"jobId", "job-9"}, {"kind", "generated-videos"}}));
  EXPECT_FALSE(sent_to("generation:submit-video").contains("sessionId"));

  // "waitForCompletion" decides over the session and the background keys.
  const std::pair<Json, std::optional<std::string_view>> decided[] = {
      {{{"waitForCompletion", "true"}}, std::nullopt},
      {{{"waitForCompletion", "off"}, {"background", false}}, "s1"},
  };
  for (const auto& [payload, session] : decided) {
    sent.clear();
    ASSERT_TRUE(run(payload, {}, session));
    EXPECT_EQ(channels().front(), session ? "generation:submit-video" : "video-gen:generate") << payload;
  }
}

TEST_F(VideoGenerateTest, FailuresStopTheActionWithTheFailingStepsText) {
  struct Case {
    const char* name;
    const char* channel;
    std::vector<std::string> expected_channels;
  };
  // Each list ends with the failing step, which shows that nothing runs after it. In the clip case
  // there is one add-package-clip call, so the second clip is not tried once the first has failed.
  const Case cases[] = {
      {"project state", "manuscripts:get-video-project-state", {"manuscripts:get-video-project-state"}},
      {"subjects", "subjects:get", {"manuscripts:get-video-project-state", "subjects:get"}},
      {"generation",
       "video-gen:generate",
       {"manuscripts:get-video-project-state", "subjects:get", "video-gen:generate"}},
      // The video and the clips already added stay.
      {"clip",
       "manuscripts:add-package-clip",
       {"manuscripts:get-video-project-state", "subjects:get", "video-gen:generate", "manuscripts:add-package-clip"}},
  };
  for (const Case& c : cases) {
    sent.clear();
    const auto kept = answers[c.channel];
    // Captures the case by reference, which holds because the handler is replaced again within the
    // same round.
    answers[c.channel] = [&](const Json&) -> Result<Json> { return fail(std::string(c.name) + " failed"); };
    auto answer = run({{"videoProjectPath", "video/teaser"}, {"subjectIds", {"s1"}}});
    // Restored before the assertions, so the next round starts with only its own channel failing.
    answers[c.channel] = kept;
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message(), std::string(c.name) + " failed");
    EXPECT_EQ(channels(), c.expected_channels) << c.name;
  }
  // A generation answer that is not an object comes back unchanged.
  answers["generation:submit-video"] = [](const Json&) -> Result<Json> { return Json("queued"); };
  auto plain = run({{"prompt", "p"}}, {}, std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  // The kind field is not added either, as text has no place for it.
  EXPECT_EQ(*plain, Json("queued"));
}

}  // namespace video_generation_test
}  // namespace vantor::tools::app_cli
