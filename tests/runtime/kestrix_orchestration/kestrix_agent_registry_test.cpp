/*
 * Checks the fixed list of agent specs: its size and order, the wording of some entries, the
 * limits on tools and memory scopes, and that callers get separate copies. The list is ordered by
 * enum value, which is why the tests can look agents up by position.
 */
#include "runtime/kestrix_orchestration/agent_registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::runtime::kestrix_orchestration {
namespace {

TEST(KestrixAgentRegistry, FifteenAgentsInIdOrder) {
  auto agents = kestrix_agent_specs();
  ASSERT_EQ(agents.size(), 15u);
  // Ties position to enum value. The lookups by index further down depend on it, so an agent
  // inserted in the middle shifts them.
  for (std::size_t i = 0; i < agents.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(agents[i].id), i);
  EXPECT_EQ(to_json(agents.front())["id"], "research_agent");
  EXPECT_EQ(to_json(agents.back())["id"], "review_agent");

  Json note_architect = to_json(agents[3]);
  // Object keys are written in alphabetical order, while the lists inside keep the order in which
  // the spec gives them.
  EXPECT_EQ(note_architect.dump(),
            R"({"allowedSkills":["xhs.note_architecture","xhs.carousel_page_plan"],"allowedTools":["workflow"],)"
            R"("id":"note_architect_agent","mission":"把小红书选题拆成文章或图文笔记结构，而不是直接写全文。",)"
            R"("outputSchema":"XhsNoteArchitecture","readableMemoryScopes":["creator","platform","project"],)"
            R"("responsibilities":["设计笔记开头策略","拆正文段落","规划多图页目的和顺序"]})");
  EXPECT_EQ(agents[5].mission, "把小红书笔记结构写成标题、封面标题、正文、CTA 和标签。");
  EXPECT_EQ(agents[1].mission, "把资料转成选题角度、平台适配判断和创作 brief。");
}

TEST(KestrixAgentRegistry, ToolsAndMemoryScopesStayWithinTheirSets) {
  const std::vector<std::string> scopes{"creator", "platform", "project", "asset", "knowledge", "skill"};
  for (const auto& agent : kestrix_agent_specs()) {
    SCOPED_TRACE(std::string(to_text(agent.id)));
    // Has to stop the test when the list is empty, because front() on an empty vector is
    // undefined.
    ASSERT_FALSE(agent.allowed_tools.empty());
    EXPECT_EQ(agent.allowed_tools.front(), "workflow");
    for (const auto& tool : agent.allowed_tools) EXPECT_TRUE(tool == "workflow" || tool == "resource");
    for (const auto& scope : agent.readable_memory_scopes)
      EXPECT_NE(std::find(scopes.begin(), scopes.end(), scope), scopes.end()) << scope;
    // Three scopes is the rule, with exceptions for three agents. The two-scope entry checked at
    // index 6 below must therefore be storyboard_agent, as research_agent is at index 0.
    std::size_t expected_scopes = 3;
    if (agent.id == KestrixAgentId::review_agent) expected_scopes = 4;
    if (agent.id == KestrixAgentId::research_agent || agent.id == KestrixAgentId::storyboard_agent) expected_scopes = 2;
    EXPECT_EQ(agent.readable_memory_scopes.size(), expected_scopes);
    EXPECT_EQ(agent.responsibilities.size(), 3u);
  }
  auto agents = kestrix_agent_specs();
  ASSERT_GE(agents.size(), 15u);
  // Vector equality compares order as well, so the same scopes in another order would fail.
  EXPECT_EQ(agents[14].readable_memory_scopes, (std::vector<std::string>{"creator", "platform", "project", "skill"}));
  EXPECT_EQ(agents[0].readable_memory_scopes, (std::vector<std::string>{"knowledge", "creator"}));
  EXPECT_EQ(agents[6].readable_memory_scopes, (std::vector<std::string>{"project", "asset"}));
}

TEST(KestrixAgentRegistry, EveryCallBuildsAnIndependentList) {
  auto first = kestrix_agent_specs();
  auto second = kestrix_agent_specs();
  EXPECT_EQ(to_json(first), to_json(second));
  ASSERT_FALSE(first.empty());
  // Changes a text, a nested list and the length of the first copy. A third list built afterwards
  // must still equal the second, which was built before the changes.
  first[0].mission = "changed";
  first[0].allowed_skills.clear();
  first.pop_back();
  auto third = kestrix_agent_specs();
  EXPECT_EQ(to_json(second), to_json(third));
  ASSERT_EQ(third.size(), 15u);
  EXPECT_EQ(third[0].mission, "检索和提炼创作证据、参考案例、素材线索。");
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
