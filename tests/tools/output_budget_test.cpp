/*
 * Checks how apply_output_budget shortens a tool's result once it has more characters than the
 * runtime mode allows that tool. The budget comes from the descriptor that mode and tool name
 * select together, and is 8000 where they select none. Plain text is cut at the budget with a
 * fixed note added after it, while a JSON result is trimmed inside and must still parse within the
 * budget. The inputs are built at run time from repeated pieces, so each size can be read off the
 * call.
 */
#include "tools/output_budget.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text_helpers.h"

namespace vantor::tools {
namespace {

// `times` counts pieces, not bytes: repeat("汉", 9000) is 9000 characters but 27000 bytes.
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
  // The same tool can have different budgets: "shell" gets 40000 in "team" but 8000 in "wander",
  // where no descriptor applies. Names match by case, so "read" gets 8000 although "Read" gets
  // 20000.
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
    // Exactly the budget must pass through unchanged; one character more is the smallest input
    // that is cut.
    const std::string fits = repeat("x", c.budget);
    const BudgetedToolOutput same = apply_output_budget(c.mode, c.tool, fits);
    EXPECT_FALSE(same.truncated) << c.mode << " " << c.tool;
    EXPECT_EQ(same.text, fits);
    const BudgetedToolOutput cut = apply_output_budget(c.mode, c.tool, fits + "y");
    EXPECT_TRUE(cut.truncated) << c.mode << " " << c.tool;
    // The note comes on top of the budget: with a budget of 8000, the 8001st character "y" goes
    // and the 33 characters of the note follow the 8000 kept.
    EXPECT_EQ(cut.text, fits + "\n\n[truncated by ToolResultBudget]") << c.mode << " " << c.tool;
  }
}

TEST(ToolOutputBudget, NineThousandChineseCharactersOfAnMcpTool) {
  const std::string text = repeat("汉", 9000);
  // Three bytes per character in UTF-8. A budget counted in bytes would stop after 2666 whole
  // characters instead of 8000.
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

// A JSON result that does not fit stays JSON the model can read, with the answer's text
// ahead of the bookkeeping that sorts before it.
TEST(ToolOutputBudget, AJsonResultIsCutInsideItsTextsAndStaysValidJson) {
  // The answer alone, at 12011 characters, exceeds the budget of 8000, so its start marker must
  // survive and its end marker must go.
  const std::string answer = "ANSWER-" + repeat("答", 12000) + "-END";
  const Json mcp = {{"data",
                     {{"capabilities", {{"tools", Json(std::vector<std::string>(600, "a capability"))}}},
                      {"kind", "mcp_tool"},
                      {"response", {{"result", {{"content", {{{"type", "text"}, {"text", answer}}}}}}}},
                      {"success", true}}},
                    {"meta", {{"toolPlanFingerprint", "f"}}},
                    {"ok", true},
                    {"tool", "mcp__srv__read"}};
  // Each newline is escaped to two characters in JSON, so stdout's 60000 characters take 90000 in
  // the text that is measured against 40000.
  const Json shell = {{"ok", true}, {"stdout", repeat("x\n", 30000)}, {"stderr", repeat("e", 500)}, {"tool", "shell"}};
  // Only an MCP result's snapshots are bookkeeping; another tool's "session" is its answer.
  const Json session = {{"data", {{"session", {{"id", "s-kept"}, {"title", repeat("t", 30000)}}}}}, {"ok", true}};
  Json many = {{"ok", true}, {"data", {{"items", Json(std::vector<std::string>(400, repeat("m", 150)))}}}};
  Json deep = Json::array();
  // Each pass wraps the previous array, so the dump opens with 201 brackets in a row.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep, repeat("d", 100)});
  struct Case {
    std::string name, tool, text, kept;
  };
  const Case cases[] = {
      {"mcp answer behind capabilities", "mcp__srv__read", dump_pretty(mcp), "ANSWER-答答"},
      {"shell output", "shell", dump_pretty(shell), "x\\nx\\n"},
      {"deeper than the reader takes", "mcp__srv__read", deep.dump(), "[[[["},
      {"a session is an answer", "workflow", dump_pretty(session), "s-kept"},
      {"many short texts", "mcp__srv__read", dump_pretty(many), "mmmm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BudgetedToolOutput cut = apply_output_budget("team", c.tool, c.text);
    const auto descriptor = descriptor_by_name_for_runtime_mode("team", c.tool);
    const std::size_t budget = descriptor ? descriptor->output_budget_chars : 8000;
    ASSERT_TRUE(cut.truncated);
    // Unlike the plain-text note, the notice inside a JSON result counts towards the budget.
    EXPECT_LE(char_count(cut.text), budget);
    auto value = parse_json(cut.text);
    ASSERT_TRUE(value.has_value()) << cut.text.substr(0, 300);
    EXPECT_NE(cut.text.find(c.kept), std::string::npos) << cut.text.substr(0, 300);
    const Json& notice = (*value)["toolResultBudget"];
    EXPECT_EQ(notice["truncated"], true) << cut.text.substr(0, 300);
    // The original size is that of the JSON text handed in, with its indentation and escapes.
    EXPECT_EQ(notice["originalChars"], char_count(c.text));
    EXPECT_GT(notice["omittedChars"].get<std::size_t>(), 0u);
    // Long texts say how much of them was cut; short ones are left out whole, by name.
    if (c.name == "many short texts") {
      ASSERT_FALSE(notice["omittedMembers"].empty()) << cut.text.substr(0, 300);
      EXPECT_TRUE(notice["omittedMembers"][0].get<std::string>().starts_with("data.items[")) << notice;
      // Left-out neighbours are named as one index range, which ends at 399 because the list has
      // 400 items.
      EXPECT_NE(notice["omittedMembers"][0].get<std::string>().find("..399]"), std::string::npos) << notice;
    } else {
      EXPECT_NE(cut.text.find("[truncated by ToolResultBudget: "), std::string::npos);
    }
  }
  const BudgetedToolOutput mcp_cut = apply_output_budget("team", "mcp__srv__read", dump_pretty(mcp));
  EXPECT_LT(mcp_cut.text.find("ANSWER-"), mcp_cut.text.find("toolResultBudget"));
  EXPECT_EQ(mcp_cut.text.find("-END"), std::string::npos);
  EXPECT_EQ(parse_json(mcp_cut.text)->value("ok", false), true);
}

}  // namespace
}  // namespace vantor::tools
