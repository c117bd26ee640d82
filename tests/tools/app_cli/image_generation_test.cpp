/*
 * Pins down image generation from both ends: the pure helpers that read a plan, settle the image
 * count and compile prompts, and the executor call that turns a payload into a channel request.
 * The fixture scripts channel replies in `answers`, while `sent` and `events` record what the
 * executor did; several tests clear them between calls so that old traffic cannot satisfy a later
 * check. In a session, a multi-image call goes through a skill preflight and then the plan, style
 * guide and confirmation checks before it is submitted, while a single image goes straight to a
 * channel. Refusals are read as JSON envelopes, successes as the channel's own answer or as a
 * wrapper that adds a follow-up.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "state/managed_handle.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/envelopes.h"
#include "tools/app_cli/image_generation.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;
using app_cli_test::envelope_of;
using executor::executor_test::runtime_payloads_of;

// Elements that are not objects are skipped without leaving a gap, so four elements give three
// items. Texts are trimmed, which turns " Cover " into "Cover". In the third item the number under
// "prompt" and the blank "title" both read as empty, because the keys after them are not consulted
// as fallbacks.
TEST(ImageGenerationPlan, ReadsItemsFromTheirFirstPresentKey) {
  const Json elements = Json::array({
      "not an object",
      {{"name", " Cover "}, {"visual", " a cat "}, {"caption", "hi"}},
      // The first present key decides even when its value is unusable.
      {{"prompt", 3}, {"visual", "ignored"}, {"title", "  "}, {"label", "ignored"}},
      {{"goal", "g"}, {"textDetail", "t"}},
  });
  EXPECT_EQ(read_image_plan_items(elements), (std::vector<ImageGenerationPlanItem>{
                                                 {"Cover", "a cat", "hi"}, {"", "", ""}, {"", "g", "t"}}));
  // Input without a single object, or that is no array at all, yields an empty list instead of an
  // error, so callers can treat it like a missing plan.
  EXPECT_TRUE(read_image_plan_items(Json::array({1, "x"})).empty());
  EXPECT_TRUE(read_image_plan_items(Json("x")).empty());
}

// A plan that has items decides the number and the "count" field is ignored: 2 items with count 5
// give 2, and 8 items with count 1 give 6. Without items the count is clamped, so 9 becomes 6 and
// -2 becomes 1. A fraction, a text or a number too large for a signed 64-bit integer counts as
// unusable and gives 1, not the upper limit.
TEST(ImageGenerationPlan, WorkingCountStaysWithinOneToSix) {
  struct Case {
    std::size_t plan_items;
    Json count;
    std::size_t working;
  };
  for (const auto& [plan_items, count, working] : {
           Case{0, 3, 3}, Case{0, 9, 6}, Case{0, 0, 1}, Case{0, -2, 1}, Case{0, 2.5, 1}, Case{0, "3", 1},
           Case{0, 18446744073709551615ULL, 1}, Case{0, nullptr, 1}, Case{2, 5, 2}, Case{8, 1, 6}}) {
    Json request = Json::object();
    // A null in the table stands for a request that has no "count" key at all.
    if (!count.is_null()) request["count"] = count;
    EXPECT_EQ(image_working_count(plan_items, request), working) << plan_items << " " << count;
  }
}

// Both marks must be present and match in exact case; surrounding blanks are tolerated, as the
// padded " generation-agent " in the base shows. Metadata that is not an object is simply not
// automatic.
TEST(ImageGenerationPlan, AutomaticAgentNeedsBothMarksAndNoApproval) {
  struct Case {
    Json metadata;
    bool automatic;
  };
  const Json base = {{"contextType", " generation-agent "}, {"executionMode", "auto"}};
  // Works on a copy of the base, so the approval value is the one thing that differs between these
  // cases. Only the boolean true demands approval; the text "true" leaves the agent automatic.
  const auto with_approval = [&](Json approval) {
    Json metadata = base;
    metadata["requiresHumanApproval"] = std::move(approval);
    return metadata;
  };
  for (const auto& [metadata, automatic] : {
           Case{base, true},
           Case{Json{{"contextType", "generation-agent"}, {"executionMode", "Auto"}}, false},
           Case{Json{{"contextType", "Generation-Agent"}, {"executionMode", "auto"}}, false},
           Case{Json{{"executionMode", "auto"}}, false},
           Case{with_approval(true), false},
           Case{with_approval("true"), true},
           Case{with_approval(false), true},
           Case{Json::array(), false},
       }) {
    EXPECT_EQ(generation_agent_auto_execution_metadata(metadata), automatic) << metadata;
  }
}

TEST(ImageGenerationPlan, CompiledPromptHasOneLinePerPresentPart) {
  // The index is zero-based but printed one-based, so index 1 of 2 reads "2/2". Runs of blanks and
  // tabs collapse to one space: "  a   summer\tset " becomes "a summer set".
  EXPECT_EQ(compile_image_batch_prompt("  a   summer\tset ", " warm  film ", {"Beach", " wide  shot ", "Sun"}, 1, 2),
            "整组创意任务：a summer set\n"
            "这是同一组连续视觉中的第 2/2 张图片。\n"
            "本张标题：Beach\n"
            "本张画面目标：wide shot\n"
            "本张文案细节：Sun\n"
            "全组统一风格锚点：warm film\n"
            "跨图一致性要求：保持同一主体身份、服装与材质逻辑、色彩系统、光线方向、镜头语言和画面完成度，不要把这一张单独做成另一套风格。");
  // Empty parts and a missing style guide drop their whole line, label included. The position line
  // and the closing consistency line stay, since they do not depend on the item's texts.
  EXPECT_EQ(compile_image_batch_prompt("", std::nullopt, {"", "p", ""}, 0, 3),
            "这是同一组连续视觉中的第 1/3 张图片。\n"
            "本张画面目标：p\n"
            "跨图一致性要求：保持同一主体身份、服装与材质逻辑、色彩系统、光线方向、镜头语言和画面完成度，不要把这一张单独做成另一套风格。");
}

// Session "s1" with the "image-director" skill in the store; the generation channels
// answer with a job id unless a test says otherwise.
class ImageGenerationTest : public AppCliFixture {
 protected:
  // The skill record must be in the store for the preflight to run, and its description is what
  // the checkpoint event later repeats. The two generation channels answer differently on purpose:
  // the job id marks a queued submission, the image list a direct one.
  ImageGenerationTest() {
    runtime_records::SkillRecord skill;
    skill.name = "image-director";
    skill.description = "plans image sets";
    skill.location = "skills://image-director";
    skill.body = "Body";
    EXPECT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { store.skills.push_back(skill); }));
    answers["skills:invoke"] = [](const Json&) -> Result<Json> { return Json{{"activated", true}}; };
    answers["generation:submit-image"] = [](const Json&) -> Result<Json> { return Json{{"jobId", "job-7"}}; };
    answers["image-gen:generate"] = [](const Json&) -> Result<Json> { return Json{{"images", Json::array()}}; };
  }

  // Passing nullopt as the session exercises the path without the plan protocol. The words default
  // to the bare verb, so the payload alone describes the request.
  Result<Json> generate(const Json& payload, std::optional<std::string_view> session = "s1",
                        const Words& words = {"generate"}) {
    return executor(session).handle_image(words, payload);
  }

  // The payload sent to the generation channel, which must be the last call.
  Json submitted(std::string_view channel) const {
    const auto sent = calls();
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return Json();
    EXPECT_EQ(sent.back().channel, channel);
    return sent.back().payload;
  }

  // Looks through the recorded calls and not just the last one, so a negative check holds for the
  // time since `sent` was last cleared.
  bool sent_to(std::string_view channel) const {
    for (const auto& call : calls()) {
      if (call.channel == channel) return true;
    }
    return false;
  }

  // The two items name the same fields by different keys, "title" and "prompt" against "name" and
  // "visual", so a submitted request also shows that the keys were normalised.
  static Json two_item_plan() {
    return Json::array({{{"title", "封面"}, {"prompt", "海边的猫"}}, {{"name", "内页"}, {"visual", "沙滩上的猫"}, {"copy", "夏天"}}});
  }
};

// The payload grows by one piece per step and keeps what it already has, so each refusal names the
// next missing piece: plan, then style guide, then confirmation.
TEST_F(ImageGenerationTest, SetInASessionAsksForPlanThenStyleThenConfirmationThenSubmits) {
  // The model is supplied so that the final request can show it being dropped.
  Json payload = {{"prompt", "夏日猫咪组图"}, {"count", 2}, {"model", "user-picked"}};
  auto refused = generate(payload);
  ASSERT_FALSE(refused);
  EXPECT_EQ(envelope_of(refused),
            (Json{{"ok", false},
                  {"tool", "workflow"},
                  {"action", "image.generate"},
                  {"error",
                   {{"code", "IMAGE_PLAN_REQUIRED"},
                    {"message", "multi-image generation requires an approved image plan before execution"},
                    {"retryable", false},
                    {"details",
                     {{"required", {"planConfirmed", "sharedStyleGuide", "imagePlanItems"}},
                      {"count", 2},
                      {"hint", "先输出多图顺序表、统一风格锚点，并等待用户确认；确认后再调用 image.generate。"}}}}}}));

  payload["imagePlanItems"] = two_item_plan();
  refused = generate(payload);
  EXPECT_EQ(envelope_of(refused)["error"]["code"], "IMAGE_STYLE_GUIDE_REQUIRED");
  EXPECT_EQ(envelope_of(refused)["error"]["details"],
            (Json{{"count", 2}, {"hint", "为整组图片补一份统一风格锚点，再继续生成。"}}));

  payload["sharedStyleGuide"] = "胶片质感，暖色";
  // The null case must come first: it leaves "planConfirmed" unset, and once a later round has
  // stored a value the key stays in the payload. An absent key, false and "no" are all refused in
  // the same way.
  for (const Json& unconfirmed : {Json(), Json(false), Json("no")}) {
    if (!unconfirmed.is_null()) payload["planConfirmed"] = unconfirmed;
    refused = generate(payload);
    EXPECT_EQ(envelope_of(refused)["error"]["code"], "IMAGE_PLAN_CONFIRMATION_REQUIRED") << unconfirmed;
  }
  // The preflight may already have called the skill channel by now, so the check names the two
  // generation channels instead of expecting no calls at all.
  EXPECT_FALSE(sent_to("generation:submit-image"));
  EXPECT_FALSE(sent_to("image-gen:generate"));

  // Confirmation accepts the text "true" as well as the boolean.
  payload["planConfirmed"] = "true";
  // Seven entries hold five distinct paths once the blank and the repeated "/r/1.png" are gone. A
  // set keeps the first three of them in the order given, fewer than the four a single image may
  // carry.
  payload["referenceImages"] = {"/r/1.png", "/r/2.png", " ", "/r/1.png", "/r/3.png", "/r/4.png", "/r/5.png"};
  auto answer = generate(payload);
  ASSERT_TRUE(answer) << answer.error();
  const Json request = submitted("generation:submit-image");
  EXPECT_FALSE(request.contains("model"));
  EXPECT_EQ(request["referenceImages"], Json({"/r/1.png", "/r/2.png", "/r/3.png"}));
  // No mode was given; having references is what makes the request "reference-guided".
  EXPECT_EQ(request["generationMode"], "reference-guided");
  EXPECT_EQ(request["count"], 2);
  // Neither quality nor resolution was in the payload: both are defaults that a session call fills
  // in.
  EXPECT_EQ(request["quality"], "low");
  EXPECT_EQ(request["resolution"], "1K");
  EXPECT_EQ(request["source"], "tool");
  EXPECT_EQ(request["sessionId"], "s1");
  EXPECT_EQ(request["toolCallId"], "call-1");
  EXPECT_EQ(request["toolName"], "workflow");
  ASSERT_EQ(request["imagePlanItems"].size(), 2u);
  const Json& second = request["imagePlanItems"][1];
  // The second item was written with "name" and "visual", yet it arrives under "title" and
  // "prompt". Its compiled prompt carries both its own position and the style guide shared by the
  // set.
  EXPECT_EQ(second["title"], "内页");
  EXPECT_EQ(second["prompt"], "沙滩上的猫");
  EXPECT_EQ(second["copy"], "夏天");
  EXPECT_NE(second["compiledPrompt"].get<std::string>().find("第 2/2 张"), std::string::npos);
  EXPECT_NE(second["compiledPrompt"].get<std::string>().find("全组统一风格锚点：胶片质感，暖色"), std::string::npos);
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["submitted"], (Json{{"jobId", "job-7"}}));
  EXPECT_EQ((*answer)["followUp"]["success"], false);  // the recorder carries no application state

  // A set may report progress more than once, so only the last update is compared.
  const auto partials = runtime_payloads_of(events, "runtime:tool-update");
  ASSERT_FALSE(partials.empty());
  EXPECT_EQ(partials.back()["output"]["content"], "多图生成任务已提交到媒体 runtime，后台任务将持续跟进结果。");
}

// Goes through execute, as a model's workflow call does, to show that the same checks apply in the
// same order there. A successful answer is wrapped, so the submission sits under "data".
TEST_F(ImageGenerationTest, WorkflowCallRunsTheSetProtocolInOrder) {
  // Reads the code out of the refusal envelope; it is meant for calls expected to fail.
  const auto code_of = [&](const Json& payload) {
    return envelope_of(executor().execute(Json{{"action", "image.generate"}, {"payload", payload}}))["error"]["code"];
  };
  Json payload = {{"prompt", "组图"}, {"count", 2}, {"model", "m"}};
  EXPECT_EQ(code_of(payload), "IMAGE_PLAN_REQUIRED");
  payload["imagePlanItems"] = two_item_plan();
  EXPECT_EQ(code_of(payload), "IMAGE_STYLE_GUIDE_REQUIRED");
  payload["sharedStyleGuide"] = "统一风格";
  EXPECT_EQ(code_of(payload), "IMAGE_PLAN_CONFIRMATION_REQUIRED");
  payload["planConfirmed"] = true;
  auto done = executor().execute(Json{{"action", "image.generate"}, {"payload", payload}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["data"]["submitted"], (Json{{"jobId", "job-7"}}));
  EXPECT_FALSE(submitted("generation:submit-image").contains("model"));
}

TEST_F(ImageGenerationTest, ReferencesKeepFourDistinctTextsAndSubjectImages) {
  // One padded path, one empty path and one that repeats the caller's own reference: after
  // trimming and removing duplicates, only "/s/a.png" is new.
  answers["subjects:get"] = [](const Json& payload) -> Result<Json> {
    return Json{{"subject", {{"id", payload["id"]}, {"absoluteImagePaths", {" /s/a.png ", "", "/r/1.png"}}}}};
  };
  // A bare text is accepted as a single subject id. The caller's references come first and the
  // subject's images follow, and the explicit "edit" mode is not replaced by the derived one.
  auto answer = generate({{"referenceImages", {"/r/1.png", "/r/1.png"}}, {"subjectIds", "subj"},
                          {"generationMode", "edit"}});
  ASSERT_TRUE(answer) << answer.error();
  Json request = submitted("image-gen:generate");
  EXPECT_EQ(request["referenceImages"], Json({"/r/1.png", "/s/a.png"}));
  EXPECT_EQ(request["generationMode"], "edit");

  sent.clear();
  // An empty "referenceImages" list does not count as given, so the images under the other key are
  // used.
  ASSERT_TRUE(generate({{"referenceImages", Json::array()}, {"images", {"/i/1.png"}}}));
  EXPECT_EQ(submitted("image-gen:generate")["referenceImages"], Json({"/i/1.png"}));

  sent.clear();
  // A single image takes at most four references; the fifth is dropped without an error.
  ASSERT_TRUE(generate({{"referenceImages", {"/1", "/2", "/3", "/4", "/5"}}}));
  EXPECT_EQ(submitted("image-gen:generate")["referenceImages"], Json({"/1", "/2", "/3", "/4"}));

  // A single text is not a list of references.
  sent.clear();
  ASSERT_TRUE(generate({{"referenceImages", "/r/1.png,/r/2.png"}}));
  request = submitted("image-gen:generate");
  EXPECT_EQ(request["referenceImages"], "/r/1.png,/r/2.png");
  // The text passes through untouched, and since it yields no reference list, no mode is derived
  // from it.
  EXPECT_FALSE(request.contains("generationMode"));

  answers["subjects:get"] = [](const Json&) -> Result<Json> { return fail("subject store unavailable"); };
  sent.clear();
  // A failed subject lookup ends the call with the lookup's own error, before a request without
  // the subject's images could go out.
  auto failed = generate({{"subjectIds", {"x"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "subject store unavailable");
  EXPECT_FALSE(sent_to("image-gen:generate"));
}

// In a session a single image is generated directly even when the wait flag is false. Without a
// session only the boolean true waits; the text "true" is queued. A count of 3 without a session
// is also queued, with no plan demanded.
TEST_F(ImageGenerationTest, SubmissionPathFollowsSessionCountAndWaitFlag) {
  struct Case {
    std::optional<std::string_view> session;
    Json payload;
    const char* channel;
    const char* progress;
  };
  const Case cases[] = {
      {"s1", {{"prompt", "p"}, {"waitForCompletion", false}}, "image-gen:generate", "图片生成任务已提交，正在等待生成完成。"},
      {std::nullopt, {{"prompt", "p"}, {"waitForCompletion", true}}, "image-gen:generate",
       "图片生成任务已提交，正在等待生成完成。"},
      {std::nullopt, {{"prompt", "p"}, {"waitForCompletion", "true"}}, "generation:submit-image",
       "图片生成任务已提交到媒体 runtime，正在排队执行。"},
      {std::nullopt, {{"prompt", "p"}, {"count", 3}}, "generation:submit-image",
       "图片生成任务已提交到媒体 runtime，正在排队执行。"},
  };
  for (const Case& c : cases) {
    sent.clear();
    events.clear();
    auto answer = generate(c.payload, c.session);
    ASSERT_TRUE(answer) << answer.error();
    const Json request = submitted(c.channel);
    // The channel's own answer comes back unchanged.
    const Json channel_answer = c.channel == std::string_view("image-gen:generate") ? Json{{"images", Json::array()}}
                                                                                  : Json{{"jobId", "job-7"}};
    EXPECT_EQ(*answer, channel_answer);
    // Only session calls receive the quality and resolution defaults; without a session the
    // request stays as the caller gave it.
    EXPECT_EQ(request.contains("quality"), c.session.has_value()) << c.payload;
    EXPECT_EQ(request.contains("resolution"), c.session.has_value()) << c.payload;
    if (c.payload.contains("count")) {
      EXPECT_EQ(request["count"], 3);
    }
    const auto partials = runtime_payloads_of(events, "runtime:tool-update");
    // Exactly one update is expected per case, which relies on `events` having been cleared at the
    // top of the loop.
    ASSERT_EQ(partials.size(), 1u) << c.payload;
    EXPECT_EQ(partials[0]["output"]["content"], c.progress);
  }
  // A command line's words and options make the request.
  sent.clear();
  // The first word is the verb, and the loose words after it join into the prompt "a fox". The
  // aspect name is translated to "3:4", the model option is dropped, and with no session and no
  // wait flag the request is queued.
  ASSERT_TRUE(generate(Json::object(), std::nullopt,
                       {"generate", "a", "fox", "--aspect-ratio", "竖版", "--model", "x"}));
  const Json line_request = submitted("generation:submit-image");
  EXPECT_EQ(line_request["prompt"], "a fox");
  EXPECT_EQ(line_request["aspectRatio"], "3:4");
  EXPECT_FALSE(line_request.contains("model"));

  // Given values are kept; blanks take the defaults.
  sent.clear();
  // A blank quality counts as missing and becomes "low". The resolution given under its other key
  // suppresses the default and is sent on under that same key, so the request never holds two
  // competing values.
  ASSERT_TRUE(generate({{"quality", "  "}, {"image_resolution", "2K"}}));
  const Json request = submitted("image-gen:generate");
  EXPECT_EQ(request["quality"], "low");
  EXPECT_FALSE(request.contains("resolution"));
  EXPECT_EQ(request["image_resolution"], "2K");
}

TEST_F(ImageGenerationTest, AutomaticAgentSkipsConfirmationAndSaysSoInHints) {
  set_metadata(Json{{"contextType", "generation-agent"}, {"executionMode", "auto"}});
  // The missing plan still refuses an automatic agent, but "planConfirmed" is gone from the
  // required list and the hint tells it to call again without waiting for a user.
  auto refused = generate({{"count", 4}});
  const Json details = envelope_of(refused)["error"]["details"];
  EXPECT_EQ(details["required"], Json({"sharedStyleGuide", "imagePlanItems"}));
  EXPECT_EQ(details["count"], 4);
  EXPECT_EQ(details["hint"],
            "Agent 模式可自动执行；请先补齐多图顺序表、统一风格锚点和 imagePlanItems，然后直接再次调用 image.generate。");
  refused = generate({{"imagePlanItems", two_item_plan()}});
  EXPECT_EQ(envelope_of(refused)["error"]["details"]["hint"], "Agent 模式可自动执行；为整组图片补一份统一风格锚点，再直接继续生成。");

  // Neither "planConfirmed" nor "count" is given: the metadata stands in for the confirmation, and
  // the two plan items supply the count of 2.
  auto answer = generate({{"imagePlanItems", two_item_plan()}, {"sharedStyleGuide", "s"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(submitted("generation:submit-image")["count"], 2);
}

// The activation is made to look like a tool call of its own, with a start event, an end event and
// a checkpoint on success. Whatever its outcome, the image call goes on to its own checks and is
// refused for the missing plan.
TEST_F(ImageGenerationTest, DirectorSkillPreflightRunsBeforeTheChecksAndNeverStopsThem) {
  auto refused = generate({{"count", 2}});
  EXPECT_EQ(envelope_of(refused)["error"]["code"], "IMAGE_PLAN_REQUIRED");
  ASSERT_EQ(calls().front().channel, "skills:invoke");
  EXPECT_EQ(calls().front().payload, (Json{{"name", "image-director"}, {"sessionId", "s1"}, {"runtimeMode", "team"}}));
  const auto starts = runtime_payloads_of(events, "runtime:tool-start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["name"], "workflow");
  EXPECT_EQ(starts[0]["input"], (Json{{"action", "skills.invoke"}, {"payload", {{"name", "image-director"}}}}));
  EXPECT_EQ(starts[0]["description"], "Preflight skill activation before multi-image generation");
  const auto ends = runtime_payloads_of(events, "runtime:tool-end");
  ASSERT_EQ(ends.size(), 1u);
  // The shared call id is what lets a listener pair the end event with its start.
  EXPECT_EQ(ends[0]["callId"], starts[0]["callId"]);
  EXPECT_EQ(ends[0]["output"]["success"], true);
  // The output content is JSON carried as text, so it is parsed before comparing. Text that does
  // not parse becomes null and fails the comparison instead of throwing.
  EXPECT_EQ(parse_json(ends[0]["output"]["content"].get<std::string>()).value_or(Json()),
            (Json{{"ok", true}, {"action", "skills.invoke"}, {"data", {{"activated", true}}}}));
  const auto checkpoints = runtime_payloads_of(events, "runtime:checkpoint");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["checkpointType"], "chat.skill_activated");
  EXPECT_EQ(checkpoints[0]["payload"], (Json{{"name", "image-director"},
                                             {"description", "plans image sets"},
                                             {"runtimeMode", "team"},
                                             {"activationSource", "host.multi-image-preflight"}}));

  // A failed activation is reported as its own failed tool call, without a checkpoint.
  events.clear();
  answers["skills:invoke"] = [](const Json&) -> Result<Json> { return fail("skill broken"); };
  refused = generate({{"count", 2}});
  EXPECT_EQ(envelope_of(refused)["error"]["code"], "IMAGE_PLAN_REQUIRED");
  const auto failed = runtime_payloads_of(events, "runtime:tool-end");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["output"]["success"], false);
  const Json envelope = parse_json(failed[0]["output"]["content"].get<std::string>()).value_or(Json());
  EXPECT_EQ(envelope["action"], "skills.invoke");
  EXPECT_EQ(envelope["error"]["code"], "ACTION_FAILED");
  EXPECT_EQ(envelope["error"]["message"], "skill broken");
  EXPECT_EQ(envelope["error"]["details"], (Json{{"activationSource", "host.multi-image-preflight"}}));
  EXPECT_TRUE(runtime_payloads_of(events, "runtime:checkpoint").empty());

  // Without the skill, or for a single image, nothing is activated.
  ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) { store.skills.clear(); }));
  events.clear();
  sent.clear();
  // The refusal of this call is expected and not examined; what matters is that no skill was
  // invoked on the way to it. The single image after it must succeed, equally without a preflight.
  generate({{"count", 2}});
  ASSERT_TRUE(generate({{"prompt", "one"}}));
  EXPECT_FALSE(sent_to("skills:invoke"));
  EXPECT_TRUE(runtime_payloads_of(events, "runtime:tool-start").empty());
}

TEST_F(ImageGenerationTest, EveryPlanItemNeedsAPromptWithOrWithoutASession) {
  // The second item's "prompt" is a number. Being the first present key it decides, so the prompt
  // is empty and "visual" is not used in its place. The refusal reports the zero-based index 1.
  const Json plan = Json::array({{{"prompt", "ok"}}, {{"title", "第二张"}, {"prompt", 5}, {"visual", "ignored"}}});
  // The session makes no difference here: a set with an unusable prompt is refused before it
  // reaches the queue either way.
  for (const auto session : {std::optional<std::string_view>("s1"), std::optional<std::string_view>()}) {
    auto refused = generate({{"imagePlanItems", plan}, {"sharedStyleGuide", "s"}, {"planConfirmed", true}}, session);
    const Json envelope = envelope_of(refused);
    EXPECT_EQ(envelope["error"]["code"], "IMAGE_PLAN_ITEM_PROMPT_REQUIRED");
    EXPECT_EQ(envelope["error"]["message"], "each imagePlanItems entry must include a prompt");
    EXPECT_EQ(envelope["error"]["details"], (Json{{"index", 1}, {"title", "第二张"}}));
  }
  EXPECT_FALSE(sent_to("generation:submit-image"));
}

// Eight items and a count of 8 both come down to 6. The compiled prompt must use the reduced total
// as well, so the last item reads "6/6" and not "6/8".
TEST_F(ImageGenerationTest, PlanLongerThanSixIsCutToTheImagesOneCallMakes) {
  Json plan = Json::array();
  for (int index = 1; index <= 8; ++index) plan.push_back({{"prompt", "画面 " + std::to_string(index)}});
  ASSERT_TRUE(generate({{"imagePlanItems", plan}, {"sharedStyleGuide", "s"}, {"planConfirmed", true}, {"count", 8}}));
  const Json request = submitted("generation:submit-image");
  EXPECT_EQ(request["count"], 6);
  ASSERT_EQ(request["imagePlanItems"].size(), 6u);
  EXPECT_NE(request["imagePlanItems"][5]["compiledPrompt"].get<std::string>().find("第 6/6 张"), std::string::npos);
}

TEST_F(ImageGenerationTest, SetAnswerRegistersTheFollowUpOnlyForAJobId) {
  // A handle that carries the application state lets the follow-up register.
  const state::ManagedAppHandle managed(std::shared_ptr<const state::AppHandle>(&events, [](const state::AppHandle*) {}),
                                        std::shared_ptr<AppState>(&state, [](AppState*) {}));
  const AppCliExecutor with_state{managed, state, "team", "s1", "call-1"};
  const Json payload = {{"imagePlanItems", two_item_plan()}, {"sharedStyleGuide", "s"}, {"planConfirmed", true}};
  auto answer = with_state.handle_image({"generate"}, payload);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["followUp"]["success"], true);
  EXPECT_EQ((*answer)["followUp"]["jobId"], "job-7");
  EXPECT_EQ((*answer)["followUp"]["kind"], "image");
  // The payload has no "count", so the expected number of images comes from the two plan items.
  EXPECT_EQ((*answer)["followUp"]["expectedCount"], 2);

  // Without a job id there is nothing to follow up, so the channel's answer is returned bare, with
  // no "success", "submitted" or "followUp" around it.
  answers["generation:submit-image"] = [](const Json&) -> Result<Json> { return Json{{"queued", true}}; };
  answer = with_state.handle_image({"generate"}, payload);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"queued", true}}));

  // A channel failure comes back as the call's own error with its text unchanged, not as a
  // successful answer holding a failed submission.
  answers["generation:submit-image"] = [](const Json&) -> Result<Json> { return fail("media runtime is stopped"); };
  answer = with_state.handle_image({"generate"}, payload);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "media runtime is stopped");
}

}  // namespace
}  // namespace vantor::tools::app_cli
