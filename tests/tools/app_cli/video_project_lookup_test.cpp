/*
 * Checks how a project locator becomes a package path and how the manuscripts tree is searched for
 * video projects. Locators with a separator are only normalized, while bare names go through a
 * manuscripts:list call and fall back to the `video` folder when no single project matches. The
 * fixture tests go through the executor with a scripted listing; the walk tests call the tree and
 * path helpers directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/video_project_lookup.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

Json video_lookup_node(const char* path, const char* draft_type) {
  return {{"isDirectory", false}, {"path", path}, {"draftType", draft_type}, {"name", path}};
}

Json video_lookup_folder(const char* path, Json children) {
  return {{"isDirectory", true}, {"path", path}, {"children", std::move(children)}};
}

class VideoProjectLookupTest : public AppCliFixture {
 protected:
  void serve_tree(Json tree) {
    // The tree is captured by value because the answer runs after serve_tree has returned.
    answers["manuscripts:list"] = [tree](const Json&) -> Result<Json> { return tree; };
  }
  Result<std::string> resolve(std::string_view locator) { return executor().resolve_video_project_path(locator); }
};

// Normalizing trims blanks, turns backslashes into slashes, drops `.` and empty segments and
// removes repeated .md suffixes, so `a/b.md.md` gives `a/b`.
TEST_F(VideoProjectLookupTest, PackagePathsResolveWithoutListing) {
  EXPECT_EQ(resolve("  video\\teaser.md ").value(), "video/teaser");
  EXPECT_EQ(resolve("a/b.md.md").value(), "a/b");
  EXPECT_EQ(resolve("./campaign//new-one/").value(), "campaign/new-one");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(resolve(" \t").error().message(), "video project locator is empty");
}

TEST_F(VideoProjectLookupTest, BareNamesSettleOnAUniqueVideoProjectElseTheDefaultFolder) {
  struct Case {
    Json tree;
    const char* locator;
    const char* expected;
  };
  // Two projects ending in `teaser` are ambiguous, so neither is chosen and the default
  // video/teaser results. A match returns the node's own path, trimmed but with its .md kept, and
  // a project at the root stays at the root instead of moving under `video`.
  const Case cases[] = {
      {Json::array({video_lookup_folder("campaign", {video_lookup_node("campaign/teaser", "video")})}), "teaser",
       "campaign/teaser"},
      {Json::array({video_lookup_node("a/teaser", "video"), video_lookup_node("b/teaser", "video")}), "teaser",
       "video/teaser"},
      {Json::array(), "teaser", "video/teaser"},
      // The name must be a whole last segment, and only video projects count.
      {Json::array({video_lookup_node("video/my-teaser", "video"), video_lookup_node("x/teaser", "richpost")}), "teaser",
       "video/teaser"},
      // A folder named like the project is not one.
      {Json::array({video_lookup_folder("x/teaser", Json::array())}), "teaser", "video/teaser"},
      {Json::array({video_lookup_node(" drafts/teaser.md ", "video")}), "teaser.md", "drafts/teaser.md"},
      {Json::array({video_lookup_node("teaser", "video")}), "teaser", "teaser"},
  };
  for (const Case& test : cases) {
    serve_tree(test.tree);
    auto resolved = resolve(test.locator);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, test.expected) << test.tree.dump();
  }
  // The last case used a bare name, so its listing is the latest call; it is sent with an empty
  // object.
  EXPECT_EQ(calls().back().channel, "manuscripts:list");
  EXPECT_EQ(calls().back().payload, Json::object());
}

TEST_F(VideoProjectLookupTest, AListingFailureIsPassedOn) {
  answers["manuscripts:list"] = [](const Json&) -> Result<Json> { return fail("manuscripts folder unreadable"); };
  EXPECT_EQ(resolve("teaser").error().message(), "manuscripts folder unreadable");
}

TEST(VideoProjectWalkTest, CollectsVideoPackagesAndMarkdownDepthFirst) {
  const Json tree = Json::array(
      {video_lookup_folder("video", {{{"isDirectory", false},
                                      {"path", "video/teaser"},
                                      {"draftType", "video"},
                                      {"name", "teaser"},
                                      {"title", "Teaser"},
                                       {"updatedAt", 5}}}),
       video_lookup_folder("drafts", {{{"isDirectory", false}, {"path", "drafts/idea.md"}, {"draftType", "video"}},
                                      video_lookup_node("drafts/post", "richpost"),
                                      video_lookup_node("drafts/loud", "Video")}),
       {{"isDirectory", "true"}, {"draftType", "video"}}});
  std::vector<Json> found;
  collect_video_projects(tree, found);
  // Of the five non-folder nodes three count: `richpost` is another type, and `Video` fails
  // because the draft type is compared by case.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (Json{{"name", "teaser"}, {"path", "video/teaser"}, {"title", "Teaser"}, {"updatedAt", 5}}));
  EXPECT_EQ(found[1], (Json{{"name", nullptr}, {"path", "drafts/idea.md"}, {"title", nullptr}, {"updatedAt", nullptr}}));
  // "isDirectory" must be the boolean true to mark a folder; a pathless node has "" as path.
  EXPECT_EQ(found[2]["path"], "");
  // Emptied first, so that the check below speaks for the next call alone.
  found.clear();
  collect_video_projects(Json("not a node"), found);
  EXPECT_TRUE(found.empty());
}

// A trailing slash does not produce an empty stem, so `video/` gives `video`; an empty path gives
// an empty stem.
TEST(VideoProjectWalkTest, StemIsTheLastSegmentWithoutMarkdownSuffixes) {
  for (const auto& [path, stem] : std::vector<std::pair<std::string, std::string>>{
           {"video/teaser.md", "teaser"}, {"./video//teaser", "teaser"}, {"teaser", "teaser"},
           {"a\\b.md.md", "b"}, {"", ""}, {"video/", "video"}}) {
    EXPECT_EQ(video_project_stem_from_path(path), stem) << path;
  }
}

}  // namespace
}  // namespace vantor::tools::app_cli
