/*
 * Covers both ends of skill activation: reading which skills a workflow tool result switched on,
 * and wording the message that lets the model go on with them. The first test parses raw JSON
 * results and compares a compact summary; the second hands ready-made activations to the
 * continuation builder and compares the full text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime/prompt/skill_activation.h"

namespace vantor::interactive_runtime {
namespace {

// name|description|persisted, one per activation, joined by ";".
std::string activation_summary(const std::vector<InteractiveSkillActivation>& activations) {
  std::string text;
  for (const auto& activation : activations) {
    if (!text.empty()) text += ";";
    // A missing description shows as "-", and "s" or "t" tells session from turn, so "A|-|t" is A
    // without a description, for this turn.
    text += activation.name + "|" + activation.description.value_or("-") + "|" +
            (activation.persisted_to_session ? "s" : "t");
  }
  return text;
}

TEST(InteractiveSkillActivations, ReadFromWorkflowResults) {
  struct Case {
    const char* tool;
    const char* result;
    const char* expected;
  };
  // An activation needs the exact tool name "workflow", a boolean true in
  // continueWithUpdatedContext and an array of names. In the first case " Writer " is trimmed,
  // "writer" is dropped as a repeat, the blanks and the 7 are skipped, and the names come out
  // sorted. In the second, "yes" is no boolean, so the skills count for the turn alone.
  for (const auto& c : std::vector<Case>{
           {"workflow",
            R"({"data":{"description":" d ","persistedToSession":true,"activationTransition":{
                "continueWithUpdatedContext":true,"activatedSkillNames":[" Writer ","writer","Editor",""," ",7]}}})",
            "Editor|d|s;Writer|d|s"},
           // Equal keys keep their order: the first spelling wins.
           {"workflow",
            R"({"activationTransition":{"continueWithUpdatedContext":true,"activatedSkillNames":["b","A","a","B"]},
                "description":"","persistedToSession":"yes"})",
            "A|-|t;b|-|t"},
           // With "data" present the top level is not read.
           {"workflow",
            R"({"data":{},"activationTransition":{"continueWithUpdatedContext":true,"activatedSkillNames":["x"]}})",
            ""},
           {"workflow",
            R"({"data":{"activationTransition":{"continueWithUpdatedContext":false,"activatedSkillNames":["x"]}}})",
            ""},
           {"workflow",
            R"({"data":{"activationTransition":{"continueWithUpdatedContext":"true","activatedSkillNames":["x"]}}})",
            ""},
           {"workflow", R"({"data":{"activationTransition":{"continueWithUpdatedContext":true,"activatedSkillNames":"x"}}})",
            ""},
           {"Workflow",
            R"({"data":{"activationTransition":{"continueWithUpdatedContext":true,"activatedSkillNames":["x"]}}})",
            ""},
           {"workflow", R"("text")", ""},
       }) {
    EXPECT_EQ(activation_summary(interactive_skill_activations(c.tool, Json::parse(c.result))), c.expected)
        << c.tool << " " << c.result;
  }
}

TEST(InteractiveSkillActivations, ContinuationNamesSessionAndTurnSkills) {
  // Starts with the full stop that closes the summary sentence, so the expected text is prefix,
  // summary and rules with nothing between them.
  const std::string rules =
      "。技能激活只会更新当前上下文，不会返回加工结果、中间产物或额外工具输出；你必须基于已激活技能的规则自行完成下一步内容构造。"
      "不要向用户复述技能激活过程，不要输出 `<tool_call>`、`<activated_skill>` 或其他协议标签，也不要再次激活相同技能。"
      "基于更新后的技能上下文继续当前任务；如果下一步需要工具，直接发起真实工具调用。";
  struct Case {
    std::vector<InteractiveSkillActivation> activations;
    std::string summary;
  };
  // A mixed list is split into a session part and a turn part. A uniform list is joined with
  // commas in the order given, b before a, and the description "d" doesn't show.
  for (const auto& c : std::vector<Case>{
           {{{"a", std::nullopt, true}, {"b", std::nullopt, false}}, "以下技能已激活：会话级 a；当前轮 b"},
           {{{"a", std::nullopt, true}, {"c", "d", true}}, "以下技能已激活并写入当前会话：a, c"},
           {{{"b", std::nullopt, false}, {"a", std::nullopt, false}}, "以下技能已激活并加入当前轮上下文：b, a"},
       }) {
    EXPECT_EQ(interactive_skill_activation_continuation(c.activations), "系统状态更新：" + c.summary + rules);
  }
  // With nothing activated there is no message at all, which a caller can tell apart from an empty
  // text.
  EXPECT_EQ(interactive_skill_activation_continuation({}), std::nullopt);
}

}  // namespace
}  // namespace vantor::interactive_runtime
