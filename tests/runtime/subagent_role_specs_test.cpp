/*
 * Checks the lookup from role id to subagent spec and the layout of the prompts it carries. Listed
 * ids each get a spec of their own, and unrecognised ids get the one for ops-coordinator. Prompt
 * texts are compared literally and by line number, so adding or dropping a line in a template
 * shifts the expected positions.
 */
#include "runtime/orchestration_runtime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/agent_engine.h"

namespace vantor::runtime::orchestration_runtime {
namespace {

// Keeps empty lines, because the layout test counts them: "a\n\nb" gives "a", "", "b". A final
// newline would add an empty last line, and empty text gives one empty line.
std::vector<std::string> prompt_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(SubagentRoleSpecs, EveryRoleIdHasItsOwnSpecAndOthersFallBack) {
  std::set<std::string> prompts;
  for (std::string_view id : agent_engine::runtime_role_ids()) {
    auto role = runtime_subagent_role_spec(id);
    EXPECT_EQ(role.role_id, id);
    EXPECT_FALSE(role.purpose.empty() || role.handoff_contract.empty() || role.output_schema.empty()) << id;
    prompts.insert(role.system_prompt);
    EXPECT_EQ(role, runtime_subagent_role_spec(id));
  }
  // The set drops repeats, so two roles sharing a prompt would lower this count. A new role with
  // its own prompt raises it.
  EXPECT_EQ(prompts.size(), 23u);
  const auto fallback = runtime_subagent_role_spec("ops-coordinator");
  EXPECT_EQ(fallback.system_prompt, "你是运行协调代理，负责长任务推进、自动化配置、状态检查、恢复和后台维护。");
  // Ids match exactly: a capital letter or a trailing space is enough to reach the fallback.
  for (std::string_view other : {"Planner", "planner ", "", "image_director", "video_director"}) {
    EXPECT_EQ(runtime_subagent_role_spec(other), fallback) << other;
  }
  EXPECT_NE(runtime_subagent_role_spec("reviewer").purpose, runtime_subagent_role_spec("review_agent").purpose);
  EXPECT_TRUE(runtime_subagent_role_spec("media_agent").system_prompt.starts_with("你是 临时创作团队的 Media Agent。"));
  EXPECT_EQ(runtime_subagent_role_spec("planner").output_schema, "阶段计划、执行建议、关键依赖、保存策略");
  EXPECT_EQ(runtime_subagent_role_spec("publish_agent").output_schema,
            "PublishPackage: titleOptions[], coverOptions[], body, hashtags[], checklist[]");
}

TEST(SubagentRoleSpecs, XiaohongshuRolePromptLayout) {
  const auto role = runtime_subagent_role_spec("copy_agent");
  const auto lines = prompt_lines(role.system_prompt);
  // Stops before the indexing below can run past the end. The total is 16 lines up to the details
  // heading, plus four detail lines.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "你是 Vantor 小红书团队的 Copy Agent。");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "职责边界：把笔记结构写成可直接编辑的小红书标题、封面标题、开头、正文、CTA、标签和评论引导。");
  EXPECT_EQ(lines[4], "工作原则：");
  for (int i = 5; i < 12; ++i) EXPECT_TRUE(lines[i].starts_with("- ")) << i;
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13],
            "输出：严格 JSON，仅包含 summary, artifact, handoff, risks, issues, approved, learningCandidates。"
            "artifact 必须符合 XhsCopyPackage。");
  EXPECT_EQ(lines[15], "角色细则：");
  EXPECT_EQ(lines[16], "- titles 至少 8 个，覆盖痛点型、结果型、反差型、清单型、搜索型。");
  EXPECT_EQ(lines[19], "- toneNotes 必须说明如何贴合用户人设，以及哪些表达需要避免。");
  EXPECT_EQ(role.output_schema,
            "XhsCopyPackage: titles[], coverTitle, openingHook, body, cta, hashtags[], commentPrompt, toneNotes[]");
  const std::string composed = xhs_role_prompt("N", "D", "S", {"a", "b", "c", "d"});
  EXPECT_TRUE(composed.starts_with("你是 Vantor 小红书团队的 N。\n\n职责边界：D\n\n工作原则：\n")) << composed;
  EXPECT_TRUE(composed.ends_with("artifact 必须符合 S。\n\n角色细则：\n- a\n- b\n- c\n- d")) << composed;
}

}  // namespace
}  // namespace vantor::runtime::orchestration_runtime
