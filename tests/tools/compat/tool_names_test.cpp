#include "tool_names/tool_names.h"

#include <gtest/gtest.h>

namespace vantor::tool_names {
namespace {

TEST(ToolNames, CanonicalNamesAndLegacyMarks) {
  struct Case {
    std::string_view name;
    std::string_view canonical;
    bool legacy;
  };
  const Case cases[] = {
      {" Read ", "resource", false},
      {"Read\n", "resource", false},
      {"read", "read", false},
      {"READ", "READ", false},
      {"Read_", "Read_", false},
      {"List", "resource", false},
      {"Search", "resource", false},
      {"Write", "workflow", false},
      {"Operate", "workflow", false},
      {"bash", "shell", false},
      {"Bash", "shell", false},
      {"BASH", "BASH", false},
      {"Vantor", "workflow", true},
      {" Vantor ", "workflow", true},
      {"vantor", "vantor", false},
      {"vantor_editor", "editor", true},
      {"editor", "editor", false},
      {"knowledge_search", "resource", true},
      {"vantor_search_knowledge", "workflow", true},
      {"vantor_fs", "resource", true},
      {"kestrix_update_creator_profile", "workflow", true},
      {"vantor_list_kestrix_projects", "workflow", true},
      {"", "", false},
      {" \t\u3000", "", false},
      {"\u00a0shell\u2029", "shell", false},
      {"tool_search", "tool_search", false},
      {"mcp__server__read_file", "mcp__server__read_file", false},
      {"mcp", "workflow", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_tool_name(c.name), c.canonical) << "'" << c.name << "'";
    EXPECT_EQ(is_legacy_tool_alias(c.name), c.legacy) << "'" << c.name << "'";
    // Folding is idempotent.
    EXPECT_EQ(canonical_tool_name(canonical_tool_name(c.name)), canonical_tool_name(c.name));
  }
}

TEST(ToolNames, AnUnknownNameIsAViewIntoTheCallersText) {
  const std::string name = "  custom_tool ";
  const std::string_view folded = canonical_tool_name(name);
  EXPECT_EQ(folded, "custom_tool");
  EXPECT_EQ(folded.data(), name.data() + 2);
}

}  // namespace
}  // namespace vantor::tool_names
