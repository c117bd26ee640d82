/*
 * Exercises the planner from request payload to serialised plan, and the registry listing beside
 * it. A payload first goes through read_kestrix_orchestration_plan_request, which yields a request
 * or an error; an accepted request goes to plan_kestrix_orchestration, and to_json turns the plan
 * into the reply object. The registry test reads agents, skills and memory scopes without
 * planning, so the counts 15 and 33 and the scope list must stay in step between the two tests.
 */
#include "runtime/kestrix_orchestration/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>


namespace vantor::runtime::kestrix_orchestration {
namespace {

// Json iterates an object by sorted key, so the expected key lists are alphabetical, and a missing
// or extra key fails the comparison.
std::vector<std::string> plan_test_keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Compared as a JSON array, so the order counts as well as the names.
const std::vector<std::string> kPlanTestScopes = {"creator", "platform", "project", "skill",
                                                  "knowledge", "asset", "execution"};

TEST(KestrixOrchestrationPlan, TakesTheFirstNonBlankGoalText) {
  struct Case {
    Json payload;
    std::string goal;
  };
  // The keys are tried as goal, task, message, and a null or blank value passes the turn on: in
  // the third row goal is null and task is empty, so the trimmed message wins.
  const Case cases[] = {
      {Json{{"goal", " 小红书 护肤 笔记 "}, {"task", "other"}}, "小红书 护肤 笔记"},
      {Json{{"goal", "   "}, {"task", "  写一条抖音视频脚本 "}}, "写一条抖音视频脚本"},
      {Json{{"goal", nullptr}, {"task", ""}, {"message", " make a note "}}, "make a note"},
  };
  for (const auto& c : cases) {
    const auto request = read_kestrix_orchestration_plan_request(c.payload);
    ASSERT_TRUE(request) << c.payload.dump() << request.error();
    EXPECT_EQ(plan_kestrix_orchestration(*request).graph.goal, c.goal);
  }
  struct Refused {
    Json payload;
    std::string error;
  };
  // A null payload counts as one without a goal, while an array or a string is refused for its
  // kind. The number 42 is an error in itself and doesn't fall through to the usable message.
  const Refused refused[] = {
      {Json::object(), "goal is required"},
      {Json(nullptr), "goal is required"},
      {Json{{"goal", ""}, {"task", " "}, {"message", nullptr}}, "goal is required"},
      {Json::array({Json{{"goal", "g"}}}), "请求参数应为 JSON 对象"},
      {Json("goal"), "请求参数应为 JSON 对象"},
      {Json{{"goal", 42}, {"message", "m"}}, "请求参数 `goal` 应为文本"},
  };
  for (const Refused& c : refused) {
    const auto request = read_kestrix_orchestration_plan_request(c.payload);
    ASSERT_FALSE(request) << c.payload.dump();
    EXPECT_EQ(request.error().message(), c.error);
  }
}

TEST(KestrixOrchestrationPlan, HoldsTheWholeRegistryUnderAFreshRunId) {
  const auto plan = plan_kestrix_orchestration({"小红书 护肤 笔记"});
  const Json value = to_json(plan);
  EXPECT_EQ(plan_test_keys(value), (std::vector<std::string>{"agentSpecs", "graph", "memoryScopes", "mode",
                                                             "releasePolicy", "runId", "skillProfiles", "success"}));
  EXPECT_EQ(value["success"], true);
  EXPECT_EQ(value["mode"], "team_orchestration_plan");
  EXPECT_EQ(value["agentSpecs"].size(), 15u);
  EXPECT_EQ(value["skillProfiles"].size(), 33u);
  EXPECT_EQ(value["memoryScopes"], Json(kPlanTestScopes));
  EXPECT_EQ(value["releasePolicy"],
            "Agent run instances are ephemeral. Persist project artifacts, events, skill performance, and learning "
            "candidates; release subagent contexts after the run completes.");
  EXPECT_GE(value["graph"]["nodes"].size(), 5u);
  EXPECT_EQ(value["graph"]["goal"], "小红书 护肤 笔记");

  const std::string run_id = plan.run_id;
  ASSERT_TRUE(run_id.starts_with("kestrix-run-")) << run_id;
  const std::string digits = run_id.substr(std::string("kestrix-run-").size());
  ASSERT_FALSE(digits.empty());
  EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) << run_id;
  // The digit check above lets zeros through, so this separately rules out a leading zero.
  EXPECT_NE(digits.front(), '0');
}

// Project ids are made from run ids, so plans made back to back, many of them within one
// millisecond, must still get run ids of their own.
TEST(KestrixOrchestrationPlan, PlansOfOneMillisecondGetDistinctRunIds) {
  constexpr int kPlans = 64;
  std::set<std::string> run_ids;
  // A set drops repeats, so a single shared id would leave 63 entries instead of 64.
  for (int i = 0; i < kPlans; ++i) run_ids.insert(plan_kestrix_orchestration({"note"}).run_id);
  EXPECT_EQ(run_ids.size(), static_cast<std::size_t>(kPlans));
}

TEST(KestrixOrchestrationRegistry, ListsAgentsScopesAndSkills) {
  const Json registry = kestrix_orchestration_registry_value();
  EXPECT_EQ(plan_test_keys(registry), (std::vector<std::string>{"agents", "memoryScopes", "skills", "success"}));
  ASSERT_EQ(registry["agents"].size(), 15u);
  EXPECT_EQ(registry["agents"][0]["id"], "research_agent");
  EXPECT_EQ(registry["agents"][14]["id"], "review_agent");
  EXPECT_EQ(registry["skills"].size(), 33u);
  EXPECT_EQ(registry["memoryScopes"], Json(kPlanTestScopes));
  EXPECT_EQ(registry["success"], true);
  // A second call must give an equal value, so nothing that differs per call, such as a run id,
  // may enter the registry.
  EXPECT_EQ(registry, kestrix_orchestration_registry_value());
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
