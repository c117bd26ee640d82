/*
 * Pins the three action tables and what is offered from them: how many rows each mode gets, in
 * what order, with which flags, namespaces and schemas, and how the rows are summed up per family.
 * Most checks go through `offered_actions`, which picks rows by mode and by whether they are
 * hidden, while a few walk a table directly to see every row. The counts and texts are exact, so
 * adding, moving or hiding a row in a table means updating the numbers and lists here as well.
 */
#include "tools/catalog/action_tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::catalog {
namespace {

// Copies the names in the order given, which lets the tests below check order as well as
// membership.
std::vector<std::string> names_of(const std::vector<ActionDescriptor>& actions) {
  std::vector<std::string> names;
  for (const ActionDescriptor& action : actions) names.emplace_back(action.name);
  return names;
}

TEST(ActionTables, OfferedCountsPerRequestedMode) {
  struct Case {
    std::optional<std::string_view> mode;
    std::size_t editor, resource, workflow;
  };
  const Case cases[] = {
      {std::nullopt, 0, 9, 89},
      {"", 0, 9, 89},
      {"team", 0, 9, 89},
      {"default", 0, 9, 89},
      {"chat", 0, 9, 89},
      {" chat ", 0, 9, 89},
      {"\u3000chatroom\n", 0, 9, 89},
      {"knowledge", 0, 9, 89},
      {"kestrix", 0, 9, 89},
      {"image-generation", 0, 9, 89},
      {"wander", 0, 9, 0},
      {"manuscript-editor", 0, 0, 3},
      {"video-editor", 6, 9, 59},
      {"audio-editor", 6, 9, 59},
      {"background-maintenance", 0, 0, 67},
      {"diagnostics", 6, 9, 67},
      {"Team", 0, 0, 0},
      {"TEAM", 0, 0, 0},
      {"image_generation", 0, 0, 0},
      {"unknown", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The placeholder keeps an absent mode apart from an empty one when a count fails.
    std::string label(c.mode.value_or("<absent>"));
    EXPECT_EQ(offered_actions(editor_action_table(), c.mode, false).size(), c.editor) << label;
    EXPECT_EQ(offered_actions(resource_action_table(), c.mode, false).size(), c.resource) << label;
    EXPECT_EQ(offered_actions(workflow_action_table(), c.mode, false).size(), c.workflow) << label;
  }
}

// The sizes count all rows, offered or not. Of the 113 workflow rows 16 are hidden, which leaves
// 97, and none of the modes listed above is offered more than 89 of them.
TEST(ActionTables, TableSizesAndHiddenRows) {
  EXPECT_EQ(editor_action_table().size(), 9u);
  EXPECT_EQ(resource_action_table().size(), 9u);
  EXPECT_EQ(workflow_action_table().size(), 113u);

  const std::vector<std::string> hidden = {
      "kestrix.runner.status",        "kestrix.runner.start",
      "kestrix.runner.stop",          "kestrix.runner.setConfig",
      "voice.delete",                 "subjects.search",
      "subjects.get",                 "cli_runtime.detect",
      "cli_runtime.discover",         "cli_runtime.inspect",
      "cli_runtime.diagnose",         "cli_runtime.environment.list",
      "cli_runtime.environment.create", "cli_runtime.install",
      "cli_runtime.execute",          "cli_runtime.verify"};
  // The last argument switches to the hidden rows instead of adding them: "team" gives these 16
  // names, not 89 + 16 = 105.
  EXPECT_EQ(names_of(offered_actions(workflow_action_table(), "team", true)), hidden);

  std::size_t hidden_rows = 0;
  // The flag adds 0 or 1 per row. The total equals the length of the list above, so no row is
  // hidden that "team" does not return.
  for (const ActionDescriptor& action : workflow_action_table()) hidden_rows += action.hidden;
  EXPECT_EQ(hidden_rows, 16u);

  // Whatever the mode, a hidden row is never offered.
  for (std::string_view mode : {"team", "diagnostics", "video-editor", "background-maintenance"}) {
    for (const ActionDescriptor& action : offered_actions(workflow_action_table(), mode, false)) {
      EXPECT_FALSE(action.hidden) << action.name;
    }
  }
}

TEST(ActionTables, OfferedListsKeepTableOrder) {
  EXPECT_EQ(names_of(offered_actions(workflow_action_table(), "manuscript-editor", false)),
            (std::vector<std::string>{"manuscripts.list", "manuscripts.createProject",
                                      "manuscripts.writeCurrent"}));
  // The table's own order, not the alphabet, decides: `export` comes last here, though it comes
  // first in the sorted family summary.
  EXPECT_EQ(names_of(offered_actions(editor_action_table(), "audio-editor", false)),
            (std::vector<std::string>{"script_read", "script_update", "script_confirm",
                                      "project_read", "ffmpeg_edit", "export"}));

  auto maintenance = names_of(offered_actions(workflow_action_table(), "background-maintenance", false));
  EXPECT_EQ(maintenance.front(), "web.fetch");
  // A count of 1 also rules out the same action being offered twice. The pair of checks on
  // `runtime.query` shows that a row can belong to maintenance and not to "team".
  EXPECT_EQ(std::count(maintenance.begin(), maintenance.end(), "runtime.query"), 1);
  EXPECT_EQ(std::count(maintenance.begin(), maintenance.end(), "memory.search"), 0);
  auto team = names_of(offered_actions(workflow_action_table(), "team", false));
  EXPECT_EQ(std::count(team.begin(), team.end(), "runtime.query"), 0);
  EXPECT_EQ(team.back(), "media.transcribe");
}

TEST(ActionTables, FlagsAndNamespacesOfNotableRows) {
  // Returns a copy of the row. An unknown name is recorded as a failure and answered with an empty
  // descriptor, so the test goes on to its next line.
  auto find = [](std::string_view name) {
    for (const ActionDescriptor& action : workflow_action_table()) {
      if (action.name == name) return action;
    }
    ADD_FAILURE() << name;
    return ActionDescriptor{};
  };
  // The two flags are independent: these rows change something and may still run side by side,
  // while `mcp.test` below has neither flag.
  for (std::string_view both : {"image.generate", "video.generate", "media.videoRetalk"}) {
    EXPECT_TRUE(find(both).mutating && find(both).concurrency_safe) << both;
  }
  EXPECT_FALSE(find("mcp.test").mutating || find("mcp.test").concurrency_safe);
  // A namespace cannot be worked out by cutting the last part off the name: `team.members.list`
  // belongs to `team.member`, and `video.analyze` to `video_analysis`.
  EXPECT_EQ(find("team.members.list").namespace_, "team.member");
  EXPECT_EQ(find("assets.categories.list").namespace_, "assets");
  EXPECT_EQ(find("video.analyze").namespace_, "video_analysis");
  EXPECT_EQ(find("cli_runtime.environment.list").namespace_, "cli_runtime.environment");
  EXPECT_EQ(find("cli_runtime.execute").description,
            "Execute one real host CLI command through the managed runtime control plane. Use argv "
            "as an array, for example {\"argv\":[\"lark-cli\",\"--version\"]}. Do not use bash for "
            "this.");

  // Every row carries both schema builders, and those of the plain envelope families give
  // the open result envelope.
  for (auto table : {editor_action_table(), resource_action_table(), workflow_action_table()}) {
    for (const ActionDescriptor& action : table) {
      // These assert rather than expect, because the builder is called right below and a null one
      // must stop the test first.
      ASSERT_NE(action.input_schema, nullptr) << action.name;
      ASSERT_NE(action.output_schema, nullptr) << action.name;
      EXPECT_EQ(action.input_schema()["type"], "object") << action.name;
    }
  }
  EXPECT_EQ(find("web.fetch").output_schema(), file_system_output_schema());
  // An action without arguments still has an object schema, one that refuses every field.
  EXPECT_EQ(find("memory.list").input_schema(),
            Json::parse(R"({"type":"object","properties":{},"additionalProperties":false})"));
}

// Families are sorted by name, and each shows its count, its mutating count if that is not zero,
// and its first three actions in table order. So `workspace` reports 5 actions but names 3, and
// `knowledge`, with nothing mutating, leaves that part out. The namespace is cut from dotted
// names, while `script_read` stays whole.
TEST(ActionTables, FamilySummaries) {
  struct Case {
    std::string_view tool;
    std::optional<std::string_view> mode;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"editor", "video-editor",
       "export [1 actions, 1 mutating: export]; ffmpeg [1 actions, 1 mutating: ffmpeg_edit]; "
       "project [1 actions: project_read]; script [3 actions, 2 mutating: script_read, "
       "script_update, script_confirm]"},
      {"resource", std::nullopt,
       "knowledge [4 actions: list, read, attach]; workspace [5 actions, 2 mutating: list, read, "
       "createDirectory]"},
      {"workflow", "manuscript-editor",
       "manuscripts [3 actions, 2 mutating: list, createProject, writeCurrent]"},
      {"editor", "default", std::nullopt},
      {"Operate", "team", std::nullopt},
      {"workflow", "wander", std::nullopt},
      {"Workflow", "team", std::nullopt},
  };
  // A missing summary and an empty one differ. The tool form gives `nullopt` when the mode offers
  // nothing or the tool name does not match exactly, as with "Workflow"; the plain form at the end
  // gives an empty string for an empty list.
  for (const Case& c : cases) {
    EXPECT_EQ(tool_action_family_summary(c.tool, c.mode), c.summary) << c.tool;
  }

  std::string team = *tool_action_family_summary("workflow", "team");
  EXPECT_NE(team.find("mcp [18 actions, 9 mutating: list, add, get]"), std::string::npos) << team;
  EXPECT_NE(team.find("team.member [5 actions, 3 mutating: spawn, match, rename]"),
            std::string::npos)
      << team;
  // Every row of the "cli_runtime" family itself is hidden; its sub-families stay.
  EXPECT_EQ(team.find("cli_runtime ["), std::string::npos) << team;
  // A longer namespace is a family of its own, so it is not counted under its parent.
  EXPECT_NE(team.find("cli_runtime.execution [1 actions: get]"), std::string::npos) << team;
  EXPECT_EQ(action_family_summary({}), "");
}

TEST(ActionTables, FamilySummaryCountsAllActionsOfAFamilyWhereverTheyStand) {
  std::vector<ActionDescriptor> actions;
  for (const ActionDescriptor& action : workflow_action_table()) {
    // Rows are taken from the table itself, not from `offered_actions`, so the hidden
    // `cli_runtime` rows are included. The comparison is exact and leaves out
    // `cli_runtime.environment`, which is why 7 rows are counted and not 9.
    if (action.namespace_ == "media" || action.namespace_ == "cli_runtime") actions.push_back(action);
  }
  EXPECT_EQ(action_family_summary(actions),
            "cli_runtime [7 actions, 3 mutating: detect, discover, inspect]; "
            "media [3 actions, 3 mutating: videoRetalk, edit, transcribe]");
}

}  // namespace
}  // namespace vantor::tools::catalog
