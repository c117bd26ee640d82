#include "tools/output_budget.h"

#include <gtest/gtest.h>

#include "base/text_helpers.h"

namespace vantor::tools {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ToolOutputBudget, CutsToTheToolsBudgetInCharacters) {
  struct Case {
    std::string_view mode, tool;
    std::size_t budget;
  };
  const Case cases[] = {
      {"team", "mcp__srv__read", 8000},
      {"team", "tool_search", 8000},
      {"team", "bash", 8000},
      {"team", "Read", 20000},
      {"wander", "Read", 20000},
      {"wander", "shell", 8000},
      {"team", "shell", 40000},
      {"team", "editor", 8000},
      {"video-editor", "editor", 24000},
      {"team", "List", 16000},
      {"team", "read", 8000},
  };
  for (const Case& c : cases) {
    const std::string fits = repeat("x", c.budget);
    const BudgetedToolOutput same = apply_output_budget(c.mode, c.tool, fits);
    EXPECT_FALSE(same.truncated) << c.mode << " " << c.tool;
    EXPECT_EQ(same.text, fits);
    const BudgetedToolOutput cut = apply_output_budget(c.mode, c.tool, fits + "y");
    EXPECT_TRUE(cut.truncated) << c.mode << " " << c.tool;
    EXPECT_EQ(cut.text, fits + "\n\n[truncated by ToolResultBudget]") << c.mode << " " << c.tool;
  }
}

TEST(ToolOutputBudget, NineThousandChineseCharactersOfAnMcpTool) {
  const std::string text = repeat("汉", 9000);
  ASSERT_EQ(text.size(), 27000u);
  const BudgetedToolOutput cut = apply_output_budget("team", "mcp__srv__read", text);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text, repeat("汉", 8000) + "\n\n[truncated by ToolResultBudget]");
  EXPECT_EQ(char_count(cut.text), 8033u);
  EXPECT_EQ(kToolResultBudgetNote.size(), 33u);
}

TEST(ToolOutputBudget, DescriptorsOnlyForToolsOfThePack) {
  EXPECT_EQ(descriptor_by_name_for_runtime_mode("team", "Read")->output_budget_chars, 20000u);
  EXPECT_EQ(descriptor_by_name_for_runtime_mode("diagnostics", "editor")->output_budget_chars, 24000u);
  EXPECT_FALSE(descriptor_by_name_for_runtime_mode("team", "tool_search"));
  EXPECT_FALSE(descriptor_by_name_for_runtime_mode("manuscript-editor", "Read"));
  EXPECT_TRUE(descriptor_by_name_for_runtime_mode("manuscript-editor", "workflow"));
}

}  // namespace
}  // namespace vantor::tools
