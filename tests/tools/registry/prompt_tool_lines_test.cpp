/*
 * Checks the tool lines written into the system prompt, one line per tool with its fields
 * separated by " | ". A single line is built from a descriptor and an optional capability summary;
 * plan, session and runtime-mode functions join such lines with newlines. For Operate the summary
 * comes from the plan's direct actions and deferred namespaces, for other tools from their action
 * table in the plan's mode. Expected lines are mostly spelled out in full, so a change of wording
 * or field order fails here.
 */
#include "tools/registry/prompt_tool_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../plan_test_support.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::registry {
namespace {

using test::plan_for;

// There is one entry more than there are newlines: "a\nb" gives two, an empty text gives one empty
// entry, and a trailing newline would add an empty entry that the size checks below notice.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    // On the last line `end` is npos, and substr shortens the oversized count to the end of the
    // text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Descriptors refer to static text, so only literals go in.
catalog::ActionDescriptor action(std::string_view name, std::string_view namespace_, bool mutating) {
  catalog::ActionDescriptor descriptor;
  descriptor.name = name;
  descriptor.namespace_ = namespace_;
  descriptor.mutating = mutating;
  return descriptor;
}

TEST(PromptToolLine, FieldsInOrderWithWordsForFlags) {
  // A copy, because the flags and the kind are changed below to show their other wording.
  catalog::ToolDescriptor tool = *catalog::descriptor_by_name("shell");
  EXPECT_EQ(prompt_tool_line(tool, std::nullopt),
            "- shell | kind=shell | requiresApproval=false | concurrencySafe=false | outputBudget=40000 chars");
  tool.requires_approval = true;
  tool.concurrency_safe = true;
  tool.kind = catalog::ToolKind::runtime_control;
  // The summary goes in as given, as the last field; without one the whole "capabilities" field is
  // missing.
  EXPECT_EQ(prompt_tool_line(tool, "x [1 actions: y]"),
            "- shell | kind=runtime_control | requiresApproval=true | concurrencySafe=true | outputBudget=40000 "
            "chars | capabilities=x [1 actions: y]");
}

TEST(PromptToolLines, OperateSummarisesDirectActionsAndNamesDeferredNamespaces) {
  ToolRegistryPlan plan;
  plan.runtime_mode = "team";
  plan.visible_tools = {*catalog::descriptor_by_name("Read"), *catalog::descriptor_by_name("Operate")};
  const std::string read_line =
      "- Read | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=20000 chars";
  const std::string operate_line =
      "- Operate | kind=workflow | requiresApproval=false | concurrencySafe=false | outputBudget=20000 chars";

  // Deferred namespaces without direct actions add nothing.
  plan.deferred_action_namespaces = {"mcp", "voice"};
  EXPECT_EQ(prompt_tool_lines_for_plan(plan), read_line + "\n" + operate_line);
  EXPECT_EQ(capability_summary_for_plan_tool("Operate", plan), std::nullopt);

  // "memory.search" stands before "memory.add" and both before "assets.get", so the expected text
  // tells sorting from plan order.
  plan.direct_app_cli_actions = {action("memory.search", "memory", false), action("memory.add", "memory", true),
                                 action("assets.get", "assets", false)};
  // Namespaces are sorted, but the actions in each keep plan order, and their names lose the
  // namespace prefix. The mutating count appears only where there is one: memory has 1 of 2, and
  // assets shows none.
  const std::string families = "assets [1 actions: get]; memory [2 actions, 1 mutating: search, add]";
  EXPECT_EQ(prompt_tool_lines_for_plan(plan), read_line + "\n" + operate_line + " | capabilities=" + families +
                                                  " | deferred=mcp,voice | discover=tool_search");

  // With nothing deferred, both the "deferred" and the "discover" parts disappear.
  plan.deferred_action_namespaces.clear();
  EXPECT_EQ(capability_summary_for_plan_tool("Operate", plan), families);

  // The other tools take what their action table offers in the plan's mode.
  EXPECT_EQ(capability_summary_for_plan_tool("Read", plan), std::nullopt);
  // "workflow" is not among the plan's visible tools; the summary needs only the tool's name and
  // the plan's mode.
  EXPECT_EQ(capability_summary_for_plan_tool("workflow", plan),
            catalog::tool_action_family_summary("workflow", "team"));
  ASSERT_TRUE(capability_summary_for_plan_tool("resource", plan));

  plan.visible_tools.clear();
  EXPECT_EQ(prompt_tool_lines_for_plan(plan), "");
}

TEST(PromptToolLines, SessionLinesFollowThePlanAndLeaveMcpToolsOut) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = Json{{"allowedTools", {"Read", "shell"}}};
  store.chat_sessions.push_back(session);

  std::vector<std::string> lines = split_lines(prompt_tool_lines_for_session(store, "team", "s1"));
  // Allowing two names gives four lines, because List and Search come along with Read. The
  // assertion stops the test before the indexes below could run past the end.
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(lines[0].rfind("- Read | ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("- Search | ", 0), 0u);
  EXPECT_EQ(lines[3], "- shell | kind=shell | requiresApproval=false | concurrencySafe=false | outputBudget=40000 chars");

  // Without a session: the team worked example, Operate reaching its direct actions.
  const ToolRegistryPlan team = plan_for("team", Json());
  lines = split_lines(prompt_tool_lines_for_session(store, "team", std::nullopt));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "- Operate | kind=workflow | requiresApproval=false | concurrencySafe=false | "
                      "outputBudget=20000 chars | capabilities=" +
                          catalog::action_family_summary(team.direct_app_cli_actions) +
                          " | deferred=assets,cli_runtime.escalation,kestrix.profile,kestrix.task,manuscripts,mcp,"
                          "media,memory,team.artifact,team.blocker,team.message,team.report,voice"
                          " | discover=tool_search");
  EXPECT_EQ(lines[6], "- tool_search | kind=runtime_control | requiresApproval=false | concurrencySafe=true | "
                      "outputBudget=24000 chars");
  // The double underscore matters: the namespace "mcp" does appear in Operate's deferred list, but
  // no full MCP tool name may appear.
  for (const std::string& line : lines) EXPECT_EQ(line.find("mcp__"), std::string::npos);
}

TEST(PromptToolLines, RuntimeModeLinesAreThePackInternalTools) {
  const std::string lines = prompt_tool_lines_for_runtime_mode("team");
  // The lines are joined by newlines with none after the last one.
  EXPECT_EQ(lines,
            "- shell | kind=shell | requiresApproval=false | concurrencySafe=false | outputBudget=40000 chars\n"
            "- resource | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=20000 "
            "chars | capabilities=" +
                *catalog::tool_action_family_summary("resource", "team") +
                "\n"
                "- workflow | kind=workflow | requiresApproval=false | concurrencySafe=false | outputBudget=20000 "
                "chars | capabilities=" +
                *catalog::tool_action_family_summary("workflow", "team"));
  // Four lines for the four internal tools of this mode, against three in "team".
  EXPECT_EQ(split_lines(prompt_tool_lines_for_runtime_mode("video-editor")).size(), 4u);
  EXPECT_EQ(prompt_tool_lines_for_runtime_mode("manuscript-editor").rfind("- workflow | ", 0), 0u);
  EXPECT_EQ(split_lines(prompt_tool_lines_for_runtime_mode("manuscript-editor")).size(), 1u);
}

}  // namespace
}  // namespace vantor::tools::registry
