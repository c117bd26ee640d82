#include <gtest/gtest.h>

#include "base/json.h"
#include "manuscript_package/video_ai_state.h"
#include "manuscript_package/video_project.h"

namespace vantor::manuscript_package {
namespace {

const Json kVideoAiStateTestNullApproval = {
    {"confirmedAt", nullptr}, {"lastScriptUpdateAt", nullptr}, {"lastScriptUpdateSource", nullptr}, {"status", "pending"}};

TEST(ManifestVideoAiState, EnsureFillsWhatIsMissingAndRepairsWrongKinds) {
  Json empty = Json::object();
  auto video_ai = ensure_manifest_video_ai_state(empty);
  ASSERT_TRUE(video_ai);
  (**video_ai)["brief"] = "edited in place";
  EXPECT_EQ(empty, (Json{{"videoAi",
                          {{"brief", "edited in place"},
                           {"lastBriefUpdateAt", nullptr},
                           {"lastBriefUpdateSource", nullptr},
                           {"scriptApproval",
                            {{"confirmedAt", nullptr},
                             {"lastScriptUpdateAt", nullptr},
                             {"lastScriptUpdateSource", "system"},
                             {"status", "pending"}}}}},
                         {"videoEngine", "ai-remotion"}}));

  Json text_state = {{"videoAi", "oops"}, {"videoEngine", nullptr}};
  ASSERT_TRUE(ensure_manifest_video_ai_state(text_state));
  EXPECT_EQ(text_state["videoAi"]["scriptApproval"]["lastScriptUpdateSource"], "system");
  EXPECT_TRUE(text_state["videoEngine"].is_null());

  Json confirmed = {{"videoAi", {{"brief", "b"}, {"scriptApproval", {{"status", "confirmed"}}}}}};
  ASSERT_TRUE(ensure_manifest_video_ai_state(confirmed));
  Json expected_approval = kVideoAiStateTestNullApproval;
  expected_approval["status"] = "confirmed";
  EXPECT_EQ(confirmed["videoAi"]["scriptApproval"], expected_approval);
  EXPECT_EQ(confirmed["videoAi"]["brief"], "b");

  Json not_object = Json::array();
  auto refused = ensure_manifest_video_ai_state(not_object);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Manifest must be an object");
  EXPECT_EQ(not_object, Json::array());
}

TEST(ManifestVideoAiState, ViewsCopyWhatIsStoredAndNeverFail) {
  EXPECT_EQ(video_script_state_from_manifest(Json::object(), "body"),
            (Json{{"approval", kVideoAiStateTestNullApproval}, {"body", "body"}}));
  EXPECT_EQ(video_script_state_from_manifest(Json{{"videoAi", {{"scriptApproval", 7}}}}, ""),
            (Json{{"approval", 7}, {"body", ""}}));
  EXPECT_EQ(video_script_state_from_manifest(Json("not a manifest"), "x")["approval"], kVideoAiStateTestNullApproval);
  EXPECT_EQ(video_project_brief_from_manifest(Json{{"videoAi", Json::array({1})}}),
            (Json{{"content", nullptr}, {"source", nullptr}, {"updatedAt", nullptr}}));
  EXPECT_EQ(video_project_brief_from_manifest(
                Json{{"videoAi", {{"brief", "b"}, {"lastBriefUpdateAt", 5}, {"lastBriefUpdateSource", "user"}}}}),
            (Json{{"content", "b"}, {"source", "user"}, {"updatedAt", 5}}));
}

}  // namespace
}  // namespace vantor::manuscript_package
