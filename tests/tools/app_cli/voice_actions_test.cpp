/*
 * Checks how the voice verbs complete their payloads before sending them, and how a subject's
 * category name is turned into an id. The voice channels echo what they receive, so comparing the
 * answer also compares the payload. The category tests script a listing and a create channel, and
 * count calls to show when each is needed. Both fixtures keep a record of sent calls that has to
 * be cleared between cases that count them.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_channel_cases.h"
#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Every voice channel answers with the payload it was sent.
class VoiceActionsTest : public app_cli_test::ChannelCaseFixture {
 protected:
  VoiceActionsTest() {
    for (const char* channel :
         {"voice:list", "voice:get", "voice:delete", "voice:clone", "voice:speech", "voice:bind-asset"}) {
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
  }

  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor(std::nullopt, std::nullopt).handle_voice(words, payload);
  }
};

TEST_F(VoiceActionsTest, EachVerbSendsItsChannelTheCompletedPayload) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "voice");
  app_cli_test::expect_help_verbs_are_served(*help, "voice", [&](const Words& words) { return run(words); });

  // Options are sent under the spelling typed and again under the name the channel reads, so
  // `--asset-id a1` yields both asset-id and ownerAssetId. For ids and sample paths an option
  // beats the positional word, but `get pos --voice v` keeps `pos`, since `--voice` fills voiceId
  // only for speech. `tts` shares the speech channel and joins its words with a space. A payload
  // `input` beats `--input`, while `--voiceId` replaces the payload's id. Speech without any input
  // is still sent.
  const app_cli_test::ChannelCase cases[] = {
      {{"list"}, {{"kind", "cloned"}}, "voice:list", {{"kind", "cloned"}}},
      {{"get", "pos", "--id", "i"}, Json::object(), "voice:get", {{"id", "i"}, {"voiceId", "i"}}},
      {{"get", "pos", "--voice", "v"}, Json::object(), "voice:get", {{"voice", "v"}, {"voiceId", "pos"}}},
      {{"get"}, {{"voiceId", "keep"}}, "voice:get", {{"voiceId", "keep"}}},
      {{"delete", "--voiceId", "v2"}, {{"voiceId", "old"}}, "voice:delete", {{"voiceId", "v2"}}},
      {{"clone", "s.wav", "--asset-id", "a1", "--sample_file_key", "k"}, Json::object(), "voice:clone",
       {{"asset-id", "a1"}, {"sample_file_key", "k"}, {"samplePath", "s.wav"}, {"ownerAssetId", "a1"}, {"sampleFileKey", "k"}}},
      {{"clone", "pos", "--file-path", "f.wav"}, {{"waitForCompletion", true}}, "voice:clone",
       {{"file-path", "f.wav"}, {"samplePath", "f.wav"}, {"waitForCompletion", true}}},
      {{"tts", "hello", "there", "--voice", "v1"}, Json::object(), "voice:speech",
       {{"voice", "v1"}, {"voiceId", "v1"}, {"input", "hello there"}}},
      {{"speech", "words", "--text", "said", "--id", "i"}, Json::object(), "voice:speech",
       {{"text", "said"}, {"id", "i"}, {"input", "said"}}},
      {{"speech", "words", "--input", "opt"}, {{"input", "from payload"}}, "voice:speech", {{"input", "from payload"}}},
      {{"speech"}, Json::object(), "voice:speech", Json::object()},
      {{"bind", "--owner-asset-id", "a1", "--voice-id", "v1"}, Json::object(), "voice:bind-asset",
       {{"owner-asset-id", "a1"}, {"voice-id", "v1"}, {"ownerAssetId", "a1"}, {"voiceId", "v1"}}},
      {{"bind-asset", "--assetId", "a2"}, {{"voiceId", "v3"}}, "voice:bind-asset",
       {{"assetId", "a2"}, {"ownerAssetId", "a2"}, {"voiceId", "v3"}}},
  };
  expect_channel_cases(cases, [&](const Words& words, const Json& payload) { return run(words, payload); });

  // Clears the record behind calls(), so the emptiness check below covers just the two refused
  // commands.
  sent.clear();
  EXPECT_EQ(run({"Speech"}).error().message(), "unsupported voice action: Speech");
  EXPECT_EQ(run({"list", "--"}).error().message(), "invalid empty option");
  EXPECT_TRUE(calls().empty());
  answers["voice:list"] = [](const Json&) -> Result<Json> { return fail("voice service offline"); };
  EXPECT_EQ(run({"list"}).error().message(), "voice service offline");
}

// The subject create and update actions name a category by name; it becomes an id.
class AssetCategoryTest : public AppCliFixture {
 protected:
  AssetCategoryTest() {
    // Reads the member at call time, so a test can swap the categories without installing a new
    // answer.
    answers["subjects:categories:list"] = [this](const Json&) -> Result<Json> {
      return Json{{"success", true}, {"categories", categories}};
    };
    // The id is built from the name received, so an expected `new-Props` also proves that ` Props
    // ` was trimmed before sending.
    answers["subjects:categories:create"] = [](const Json& payload) -> Result<Json> {
      return Json{{"success", true}, {"category", {{"id", "new-" + payload["name"].get<std::string>()}}}};
    };
  }

  Result<Json> resolve(const Json& payload) { return executor().asset_payload_with_resolved_category(payload); }

  // The first entry matches `PEOPLE` by name but has a number as id, so the lookup must pass over
  // it to the second, whose name matches once trimmed and compared without case.
  Json categories = Json::array({Json{{"id", 3}, {"name", "People"}},
                                 Json{{"id", "c-people"}, {"name", " people "}},
                                 Json{{"id", "c-role"}, {"name", "角色"}}});
};

TEST_F(AssetCategoryTest, NamesBecomeIdsAndMissingCategoriesAreCreated) {
  struct Case {
    Json payload;
    Json expected_id;  // null: the payload comes back unchanged
    std::size_t calls;
  };
  // A usable categoryId, or neither a category name nor the character kind, leaves the payload
  // alone without any call. A blank or numeric id counts as missing. One call means the listing
  // had a match; two mean a listing and then a create. The kind `Character` maps to the category
  // 角色, but an explicit categoryName takes priority, so the last case creates Heroes.
  const Case cases[] = {
      {{{"categoryId", "c1"}, {"categoryName", "x"}}, nullptr, 0},
      {{{"name", "Ann"}}, nullptr, 0},
      {{{"kind", "product"}}, nullptr, 0},
      {{{"categoryId", "  "}, {"categoryName", "PEOPLE"}}, "c-people", 1},
      {{{"categoryName", " Props "}}, "new-Props", 2},
      {{{"kind", "Character"}}, "c-role", 1},
      {{{"categoryId", 9}, {"kind", "character"}, {"categoryName", "Heroes"}}, "new-Heroes", 2},
  };
  for (const Case& c : cases) {
    sent.clear();
    auto completed = resolve(c.payload);
    ASSERT_TRUE(completed) << c.payload << ": " << completed.error();
    EXPECT_EQ(calls().size(), c.calls) << c.payload;
    // Starts from the input, because categoryName and kind stay in the payload; the id is the one
    // member that changes.
    Json expected = c.payload;
    if (!c.expected_id.is_null()) expected["categoryId"] = c.expected_id;
    EXPECT_EQ(*completed, expected) << c.payload;
  }
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().back().payload, (Json{{"name", "Heroes"}}));

  // The character category is created when it is missing.
  categories = Json::array();
  sent.clear();
  // The kind is matched without case, and with no categories listed the create is sent the name
  // 角色.
  EXPECT_EQ((*resolve(Json{{"kind", "CHARACTER"}}))["categoryId"], "new-角色");
  // A payload that is not an object becomes an empty one instead of failing.
  EXPECT_EQ(*resolve(Json("not an object")), Json::object());
}

TEST_F(AssetCategoryTest, ChannelFailuresAndUnusableCreateAnswersFail) {
  // The channel call itself succeeds here; `success: false` inside the answer must still count as
  // a failure, with its error text as the message.
  answers["subjects:categories:create"] = [](const Json&) -> Result<Json> {
    return Json{{"success", false}, {"error", "名称已存在"}};
  };
  EXPECT_EQ(resolve(Json{{"categoryName", "X"}}).error().message(), "名称已存在");
  // Without an error text the resolver supplies its own general message.
  answers["subjects:categories:create"] = [](const Json&) -> Result<Json> { return Json{{"success", false}}; };
  EXPECT_EQ(resolve(Json{{"categoryName", "X"}}).error().message(), "资产分类创建失败");
  answers["subjects:categories:create"] = [](const Json&) -> Result<Json> { return fail("分类参数无效: name"); };
  EXPECT_EQ(resolve(Json{{"categoryName", "X"}}).error().message(), "分类参数无效: name");
  // The create answer still fails with another text, so getting `store busy` shows that a failed
  // listing ends the work before a create is tried.
  answers["subjects:categories:list"] = [](const Json&) -> Result<Json> { return fail("store busy"); };
  EXPECT_EQ(resolve(Json{{"categoryName", "X"}}).error().message(), "store busy");
}

}  // namespace
}  // namespace vantor::tools::app_cli
