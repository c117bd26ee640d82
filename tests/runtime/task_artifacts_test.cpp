/*
 * Covers two readers of an orchestration result, a JSON object whose "outputs" array holds one
 * entry per role. reviewer_rejected reduces it to a yes or no, and
 * build_runtime_task_artifact_content lays it out as Markdown chosen by the route's intent. Both
 * accept an absent result, and the tests share no state.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/orchestration_runtime.h"

namespace vantor::runtime::orchestration_runtime {
namespace {

Json outputs(Json list) { return Json{{"outputs", std::move(list)}, {"promptSection", "x"}}; }

TEST(ReviewerVerdict, FirstReviewerOutputDecides) {
  struct Case {
    std::optional<Json> orchestration;
    bool rejected;
    const char* why;
  };
  // A rejection needs the boolean false or a non-empty issues list, so approved=true with one
  // issue still rejects. The string "false" does not count, and the first reviewer entry settles
  // the answer even if a later one disagrees.
  const std::vector<Case> cases = {
      {std::nullopt, false, "no orchestration"},
      {outputs(Json::array()), false, "no outputs"},
      {outputs(Json::array({{{"roleId", "planner"}, {"approved", false}}})), false, "no reviewer"},
      {outputs(Json::array({{{"roleId", "reviewer"}, {"approved", false}}})), true, "reviewer says no"},
      {outputs(Json::array({{{"roleId", "review_agent"}, {"approved", true}, {"issues", {"gap"}}}})), true,
       "issues count as a rejection"},
      {outputs(Json::array({{{"roleId", "reviewer"}, {"approved", "false"}}})), false, "non-boolean approval"},
      {outputs(Json::array({{{"roleId", "reviewer"}, {"approved", true}}, {{"roleId", "reviewer"}, {"approved", false}}})),
       false, "later reviewers are not read"},
      {outputs(Json::array({{{"roleId", "Reviewer"}, {"approved", false}}})), false, "case-sensitive role id"},
  };
  for (const Case& c : cases) EXPECT_EQ(reviewer_rejected(c.orchestration), c.rejected) << c.why;
}

TEST(TaskArtifactContent, LayoutFollowsTheIntent) {
  // Each entry takes another path: the padded artifact is trimmed, the blank one falls back to its
  // summary "fine", and the entry without a roleId gets no line or section.
  const Json result = outputs(Json::array({{{"roleId", "planner"}, {"summary", "plan it"}, {"artifact", "  the plan "}},
                                           {{"roleId", "reviewer"}, {"summary", "fine"}, {"artifact", "   "}},
                                           {{"summary", "anonymous"}}}));
  auto discussion =
      build_runtime_task_artifact_content("t-1", Json{{"intent", "discussion"}}, "  Write it  ", result);
  ASSERT_TRUE(discussion);
  const std::string expected_head =
      "# Write it\n\n## Execution Summary\n\n- planner: plan it\n- reviewer: fine\n\n## planner\n\nthe plan\n\n"
      "## reviewer\n\nfine\n\n## Orchestration JSON\n\n```json\n";
  // Just the head is compared exactly, because the dumped result follows it.
  EXPECT_EQ(discussion->substr(0, expected_head.size()), expected_head);
  EXPECT_TRUE(discussion->ends_with("\n```\n"));
  EXPECT_NE(discussion->find("anonymous"), std::string::npos);  // only inside the JSON block

  EXPECT_EQ(*build_runtime_task_artifact_content("t-2", Json{{"intent", "image_creation"}}, "g", std::nullopt),
            "# Visual Task t-2\n\nGoal: g\n\n## Visual Plan\n\n- No visual plan generated.\n");
  auto creative = build_runtime_task_artifact_content("t-3", Json{{"intent", "kestrix_orchestration"}}, "g", result);
  EXPECT_TRUE(creative->starts_with("# Creative Run t-3\n\nGoal: g\n\n## Team Summary\n\n"));
  auto other = build_runtime_task_artifact_content("t-4", Json{{"intent", "automation"}}, "g", result);
  EXPECT_TRUE(other->starts_with("# Runtime Task t-4\n\nIntent: automation\n\nGoal: g\n\n## Summary\n\n"));
  EXPECT_EQ(other->find("## planner"), std::string::npos);
  // A blank intent gets the goal-titled layout, with " g " trimmed to "# g".
  EXPECT_TRUE(build_runtime_task_artifact_content("t-5", Json{{"intent", " "}}, " g ", std::nullopt)
                  ->starts_with("# g\n\n"));
}

}  // namespace
}  // namespace vantor::runtime::orchestration_runtime
