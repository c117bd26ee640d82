/*
 * Checks the image verbs of the executor: help, a history filtered from the media library, and a
 * settings view that tells only whether keys are set. The answers come from the bridge, so a test
 * replaces the "media:list" or "db:get-settings" entry to change what the next call sees. History
 * list and get read the same library answer and keep entries with an image MIME type, a filter the
 * last test checks alone. A channel's error reaches the caller with its text unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/image_generation.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// The media library holds two images (one with an upper-case type), a video and two
// assets without a usable type.
class ImageActionsTest : public AppCliFixture {
 protected:
  ImageActionsTest() {
    // n1 has no type and n2 has a number, to show that neither upsets the filter. The title on a2
    // shows that an entry is passed on whole.
    answers["media:list"] = [](const Json&) -> Result<Json> {
      return Json{{"assets",
                   {{{"id", "a1"}, {"mimeType", "image/png"}},
                    {{"id", "v1"}, {"mimeType", "video/mp4"}},
                    {{"id", "a2"}, {"mimeType", "IMAGE/JPEG"}, {"title", "kept as given"}},
                    {{"id", "n1"}},
                    {{"id", "n2"}, {"mimeType", 7}}}}};
    };
  }

  // The payload is a probe: the history request is compared whole below, so an "ignored" member
  // would show there if it were forwarded.
  Result<Json> run(const Words& words) { return executor().handle_image(words, Json{{"ignored", true}}); }
};

TEST_F(ImageActionsTest, NoWordsAnswersTheHelpOfServedVerbs) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "image");
  // The help check really runs each listed verb. Empty objects are enough as answers, because it
  // objects only to errors that begin with "unsupported".
  answers["db:get-settings"] = [](const Json&) -> Result<Json> { return Json::object(); };
  answers["image-gen:generate"] = [](const Json&) -> Result<Json> { return Json::object(); };
  app_cli_test::expect_help_verbs_are_served(*help, "image", [&](const Words& words) { return run(words); });
}

TEST_F(ImageActionsTest, HistoryListsOnlyImagesInLibraryOrder) {
  auto listed = run({"history"});
  ASSERT_TRUE(listed) << listed.error();
  // "IMAGE/JPEG" passes the filter because case is ignored, yet it is returned in its original
  // spelling.
  EXPECT_EQ(*listed, (Json{{"success", true},
                           {"assets",
                            {{{"id", "a1"}, {"mimeType", "image/png"}},
                             {{"id", "a2"}, {"mimeType", "IMAGE/JPEG"}, {"title", "kept as given"}}}}}));
  // Neither --limit 1 nor the extra word has an effect: both images are listed, just as for a bare
  // "history".
  EXPECT_EQ(run({"history", "list", "--limit", "1", "extra"}), listed);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].channel, "media:list");
  // Only the call's identity, which every media channel is given.
  EXPECT_EQ(calls()[0].payload, (Json{{"ownerSessionId", "s1"}, {"sessionId", "s1"}, {"toolCallId", "call-1"}}));

  // "assets" that is no array reads as an empty library and still succeeds, whereas a failed
  // channel stays an error for list and get alike.
  answers["media:list"] = [](const Json&) -> Result<Json> { return Json{{"assets", "none"}}; };
  EXPECT_EQ(run({"history"}), (Json{{"success", true}, {"assets", Json::array()}}));
  answers["media:list"] = [](const Json&) -> Result<Json> { return fail("library offline"); };
  EXPECT_EQ(run({"history", "get", "a1"}).error().message(), "library offline");
}

TEST_F(ImageActionsTest, HistoryGetFindsTheIdFromOptionsOrTheFirstWord) {
  const Json found_a1 = {{"success", true}, {"asset", {{"id", "a1"}, {"mimeType", "image/png"}}}};
  // An id that is not found is a successful Result whose "success" is false; error Results are
  // kept for a missing id or a malformed option.
  const Json not_found = {{"success", false}, {"asset", nullptr}};
  struct Case {
    Words words;
    Json answer;
  };
  // The positional word counts only when no id option is given, and --id outranks --asset-id: the
  // third row offers a2 twice and still gets a1. Ids are compared with their case, so "A1" finds
  // nothing.
  for (const auto& [words, answer] : {
           Case{{"history", "get", "a1"}, found_a1},
           Case{{"history", "get", "a2", "--asset-id", "a1"}, found_a1},
           Case{{"history", "get", "a2", "--asset-id", "a2", "--id", "a1"}, found_a1},
           Case{{"history", "get", "--id"}, not_found},  // a bare flag reads as "true"
           Case{{"history", "get", "v1"}, not_found},    // a video is not an image
           Case{{"history", "get", "A1"}, not_found},
       }) {
    auto result = run(words);
    ASSERT_TRUE(result) << words.back() << ": " << result.error();
    EXPECT_EQ(*result, answer) << words.back();
  }
  EXPECT_EQ(run({"history", "get"}).error().message(), "image history get requires --id");
  // Options are parsed before the id is looked for, so the bare "--" is reported and not the
  // missing id.
  EXPECT_EQ(run({"history", "get", "--"}).error().message(), "invalid empty option");
}

TEST_F(ImageActionsTest, UnknownVerbsAndHistoryWordsAreRefusedAsWritten) {
  EXPECT_EQ(run({"Generate"}).error().message(), "unsupported image action: Generate");
  EXPECT_EQ(run({"history", "delete"}).error().message(), "unsupported image history action: delete");
  // A bare "history" would list, but the malformed option stops it before the library is asked.
  EXPECT_EQ(run({"history", "--"}).error().message(), "invalid empty option");
  EXPECT_TRUE(calls().empty());
}

TEST_F(ImageActionsTest, SettingsViewNeverShowsKeys) {
  // Key flags depend on content: "sk-secret" gives true, a key of blanks gives false. Values are
  // passed on with their type, such as the model 3, and absent ones become null, except that an
  // unset visualIndexEnabled reads as true. The plain "api_key" has no place in the view.
  answers["db:get-settings"] = [](const Json&) -> Result<Json> {
    return Json{{"image_provider", "openai"},       {"image_provider_template", {{"k", 1}}},
                {"image_model", 3},                 {"image_api_key", "sk-secret"},
                {"visual_index_model", "vis"},      {"visual_index_api_key", "   "},
                {"visual_index_endpoint", nullptr}, {"api_key", "other"}};
  };
  const Json expected = {{"imageProvider", "openai"},
                         {"imageProviderTemplate", {{"k", 1}}},
                         {"imageModel", 3},
                         {"imageEndpoint", nullptr},
                         {"hasImageApiKey", true},
                         {"visualIndexEnabled", true},
                         {"visualIndexProvider", nullptr},
                         {"visualIndexModel", "vis"},
                         {"visualIndexEndpoint", nullptr},
                         {"hasVisualIndexApiKey", false}};
  // Both verbs answer with the same view.
  for (const char* verb : {"providers", "models"}) {
    auto view = run({verb});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(*view, expected) << verb;
    EXPECT_EQ(view->dump().find("sk-secret"), std::string::npos);
  }

  // Settings that are no object are treated like empty ones, so the defaults apply: no key, null
  // values and the visual index enabled.
  answers["db:get-settings"] = [](const Json&) -> Result<Json> { return Json("not settings"); };
  auto empty = run({"providers"});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["hasImageApiKey"], false);
  EXPECT_EQ((*empty)["imageModel"], nullptr);
  EXPECT_EQ((*empty)["visualIndexEnabled"], true);
  answers["db:get-settings"] = [](const Json&) -> Result<Json> { return fail("settings locked"); };
  EXPECT_EQ(run({"models"}).error().message(), "settings locked");
}

TEST(ImageMediaKind, MatchesByMimeTypePrefixIgnoringCase) {
  // The slash is part of the match, so "imagex/png" is no image. A type under another key, or a
  // bare string in place of an object, gives false and does not throw.
  EXPECT_TRUE(media_matches_kind(Json{{"mimeType", "Image/webp"}}, "image"));
  EXPECT_FALSE(media_matches_kind(Json{{"mimeType", "imagex/png"}}, "image"));
  EXPECT_FALSE(media_matches_kind(Json{{"mimeType", "video/mp4"}}, "image"));
  EXPECT_FALSE(media_matches_kind(Json{{"type", "image/png"}}, "image"));
  EXPECT_FALSE(media_matches_kind(Json("image/png"), "image"));
}

}  // namespace
}  // namespace vantor::tools::app_cli
