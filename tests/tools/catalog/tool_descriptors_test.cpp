/*
 * Holds the tool descriptor table to a second, hand-written copy of it: kind, concurrency flag,
 * output budget and, for a few tools, the full description. Lookups go through descriptor_by_name,
 * while all_tool_descriptors supplies the total that shows no entry is left out. A tool added to
 * the table therefore needs a row here as well.
 */
#include "tools/catalog/tool_descriptors.h"

#include <gtest/gtest.h>

namespace vantor::tools::catalog {
namespace {

TEST(ToolDescriptors, TableOfKindsFlagsAndBudgets) {
  struct Case {
    std::string_view name;
    std::string_view kind;
    bool concurrency_safe;
    std::uint64_t budget;
  };
  // Kind does not settle the other columns. tool_search and runtime_control share a kind but
  // differ in the concurrency flag, and the file_system tools have budgets from 16000 to 20000, so
  // each row has to spell out its values.
  const Case cases[] = {
      {"Read", "file_system", true, 20000},         {"List", "file_system", true, 16000},
      {"Search", "file_system", true, 20000},       {"Write", "editor", false, 16000},
      {"Operate", "workflow", false, 20000},        {"tool_search", "runtime_control", true, 24000},
      {"workflow", "workflow", false, 20000},       {"resource", "file_system", true, 20000},
      {"editor", "editor", false, 24000},           {"shell", "shell", false, 40000},
      {"bash", "bash", true, 20000},                {"mcp", "mcp", true, 20000},
      {"skill", "skill", false, 12000},             {"query", "app_query", true, 12000},
      {"profile_doc", "profile_doc", false, 16000}, {"knowledge_glob", "file_system", true, 16000},
      {"knowledge_grep", "file_system", true, 18000},
      {"knowledge_read", "file_system", true, 20000},
      {"runtime_control", "runtime_control", false, 20000},
  };
  // The loop below shows that these 19 distinct names exist; the equal count rules out a further
  // descriptor that has no row.
  ASSERT_EQ(all_tool_descriptors().size(), std::size(cases));
  for (const Case& c : cases) {
    auto descriptor = descriptor_by_name(c.name);
    // ASSERT leaves the test here, because the next lines dereference the result.
    ASSERT_TRUE(descriptor) << c.name;
    EXPECT_EQ(descriptor->name, c.name);
    EXPECT_EQ(tool_kind_name(descriptor->kind), c.kind) << c.name;
    EXPECT_EQ(descriptor->concurrency_safe, c.concurrency_safe) << c.name;
    EXPECT_EQ(descriptor->output_budget_chars, c.budget) << c.name;
    EXPECT_FALSE(descriptor->requires_approval) << c.name;
    EXPECT_FALSE(descriptor->description.empty()) << c.name;
    // Looking the name up again has to give an equal result.
    EXPECT_EQ(descriptor, descriptor_by_name(c.name));
  }
}

TEST(ToolDescriptors, UnknownNamesHaveNoDescriptor) {
  // Matching is exact in case and spacing: "Bash" and "Read " fail although "bash" and "Read"
  // exist. Kind names are not tool names either: "app_query" is the kind of the tool "query".
  for (std::string_view name : {"read", "READ", " Read", "Read ", "", "app_query", "file_system",
                                "knowledge_search", "knowledge_list", "operate", "Bash",
                                "vantor_fs", "vantor_editor"}) {
    EXPECT_FALSE(descriptor_by_name(name)) << name;
  }
}

TEST(ToolDescriptors, DescriptionsAreTheCatalogueTexts) {
  // Full texts are compared, so a changed word in one of these four has to be changed here too.
  EXPECT_EQ(descriptor_by_name("Read")->description,
            "Read one local, web URL, or virtual resource. Use paths like https://example.com/page, "
            "workspace://docs/a.md, knowledge://, profiles://creator_profile, manuscripts://current, "
            "or editor://current/script. Do not use bash/curl for web pages.");
  EXPECT_EQ(descriptor_by_name("mcp")->description,
            "Disabled legacy alias for MCP management. Use Operate(resource=\"mcp\", "
            "operation=\"list|get|install|verify|run\") instead.");
  EXPECT_EQ(descriptor_by_name("skill")->description,
            "Disabled legacy alias for skill runtime and AI-role management. Use "
            "Operate(resource=\"skills\", operation=\"list|invoke\") instead.");
  EXPECT_EQ(descriptor_by_name("bash")->description,
            "Read-only shell inspection inside currentSpaceRoot. Supports pwd, ls, find, rg, cat, "
            "head, tail, sed, wc, jq, and read-only git commands. Do not use this for real host CLI "
            "execution, PATH checks, curl, which, type, command -v, node, npm, pnpm, or "
            "tool-specific CLIs; use Operate(resource=\"cli_runtime\", "
            "operation=\"inspect|diagnose|run\") instead.");
}

}  // namespace
}  // namespace vantor::tools::catalog
