/*
 * Checks the function schemas that schema_for_tool_for_runtime_mode gives for a tool name and a
 * runtime mode. The mode never decides whether a known tool has a schema; it only changes the
 * action enum of workflow, resource and editor. Expected workflow actions are worked out from a
 * numbered name table, row ranges for groups of modes and a set of hidden rows, then compared in
 * order with the enum found in the schema. The remaining tests cover arguments, descriptions and
 * single properties, using the descriptor table as the second source for names and texts.
 */
#include "tools/catalog/tool_schemas.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>

#include "tools/catalog/action_tool_schemas.h"
#include "tools/catalog/tool_descriptors.h"
#include "tools/catalog/written_keys.h"

namespace vantor::tools::catalog {
namespace {

using testing::keys_in_written_order;

// Every runtime mode, its aliases, and texts that are no mode at all.
constexpr std::string_view kModes[] = {
    "default", "team",    "chat",         "chatroom",          "wander",
    "knowledge", "kestrix", "image-generation", "manuscript-editor", "video-editor",
    "audio-editor", "background-maintenance", "diagnostics", "", "unknown", "Team"};

// The workflow actions in table order, numbered from 1 in the comments.
constexpr std::array<std::string_view, 113> kWorkflowNames = {
    "web.fetch", "session.resources.list", "session.resources.get",  // 1-3
    "memory.list", "memory.search", "memory.recall", "memory.add", "memory.update",
    "memory.archive", "memory.rebuildIndex", "memory.diagnostics",  // 4-11
    "kestrix.profile.bundle", "kestrix.profile.read", "kestrix.profile.update",
    "kestrix.profile.completeStyleDefinition",  // 12-15
    "kestrix.runner.status", "kestrix.runner.start", "kestrix.runner.stop",
    "kestrix.runner.setConfig",  // 16-19
    "kestrix.task.preview", "kestrix.task.create", "kestrix.task.confirm", "kestrix.task.update",
    "kestrix.task.cancel", "kestrix.task.list", "kestrix.task.stats",  // 20-26
    "manuscripts.list", "manuscripts.createProject", "manuscripts.writeCurrent",  // 27-29
    "assets.search", "assets.get", "assets.create", "assets.update", "assets.delete",
    "assets.categories.list", "assets.categories.create", "assets.generateCharacterCard",  // 30-37
    "voice.clone", "voice.bindAsset", "voice.speech", "voice.list", "voice.get",
    "voice.delete",                     // 38-43
    "subjects.search", "subjects.get",  // 44-45
    "runtime.query", "runtime.getCheckpoints", "runtime.getToolResults", "runtime.tasks.create",
    "runtime.tasks.list", "runtime.tasks.get", "runtime.tasks.resume",
    "runtime.tasks.cancel",  // 46-53
    "team.guide.create", "team.session.create", "team.session.list", "team.session.get",
    "team.member.spawn", "team.member.match", "team.member.rename", "team.member.shutdown",
    "team.members.list", "team.task.create", "team.task.update", "team.task.list",
    "team.message.send", "team.report.request", "team.report.submit", "team.artifact.attach",
    "team.blocker.raise", "approval.request",  // 54-71
    "cli_runtime.detect", "cli_runtime.discover", "cli_runtime.inspect", "cli_runtime.diagnose",
    "cli_runtime.environment.list", "cli_runtime.environment.create", "cli_runtime.install",
    "cli_runtime.execute", "cli_runtime.execution.get", "cli_runtime.verify",
    "cli_runtime.escalation.approve", "cli_runtime.escalation.deny",  // 72-83
    "mcp.list", "mcp.add", "mcp.get", "mcp.remove", "mcp.enable", "mcp.disable", "mcp.sessions",
    "mcp.discoverLocal", "mcp.importLocal", "mcp.save", "mcp.test", "mcp.call", "mcp.listTools",
    "mcp.listResources", "mcp.listResourceTemplates", "mcp.disconnect", "mcp.disconnectAll",
    "mcp.oauthStatus",  // 84-101
    "skills.list", "skills.invoke", "skills.installFromRepo", "skills.uninstall",  // 102-105
    "generation.job.list", "generation.job.get", "image.generate", "video.generate",
    "media.videoRetalk", "video.analyze", "media.edit", "media.transcribe",  // 106-113
};
// These rows stay in the name table so that the numbering holds, but workflow_rows leaves them out
// of every expected list. Inserting a name above shifts the numbers after it, so this set and the
// ranges below have to move with it.
const std::set<int> kHiddenRows = {16, 17, 18, 19, 43, 44, 45, 72, 73, 74, 75, 76, 77, 78, 79, 81};

// Both ends are included: {27, 29} stands for three rows.
struct RowRange {
  int first, last;
};
// Rows by the runtime modes that offer them.
constexpr RowRange kEveryOperationMode[] = {{1, 3}, {30, 45}, {54, 105}};
// The four range tables don't overlap and together cover rows 1 to 113, so a row belongs to
// exactly one of them.
constexpr RowRange kInteractiveOnly[] = {{4, 26}, {106, 113}};
constexpr RowRange kManuscriptRows[] = {{27, 29}};
constexpr RowRange kMaintenanceRows[] = {{46, 53}};

// Merges the groups into one list of names. Going through an ordered set puts the rows back in
// table order whatever the order of the groups, and a row named twice would appear once. For
// example, passing {1-3, 30-45, 54-105} before {4-26, 106-113} still yields rows 4 to 15 directly
// after row 3.
std::vector<std::string> workflow_rows(std::initializer_list<std::span<const RowRange>> groups) {
  std::set<int> rows;
  for (auto ranges : groups) {
    for (RowRange range : ranges) {
      for (int row = range.first; row <= range.last; ++row) {
        // Hidden rows are dropped whichever group brings them in, so 4-26 adds 19 names and not
        // 23.
        if (!kHiddenRows.contains(row)) rows.insert(row);
      }
    }
  }
  std::vector<std::string> names;
  // Rows count from 1 and the array from 0.
  for (int row : rows) names.emplace_back(kWorkflowNames[row - 1]);
  return names;
}

// Reads the action list out of a schema. Getting a vector from null throws, so a tool without
// actions in some mode still has to carry an enum, as an empty array.
std::vector<std::string> action_enum(std::string_view tool, std::string_view mode) {
  auto schema = schema_for_tool_for_runtime_mode(tool, mode);
  // Records the failure before the empty return; otherwise a missing schema would look like an
  // empty action list and match the modes that expect none.
  EXPECT_TRUE(schema) << tool;
  if (!schema) return {};
  return (*schema)["function"]["parameters"]["properties"]["action"]["enum"]
      .get<std::vector<std::string>>();
}

TEST(ToolSchemasPerMode, EveryKnownToolIsOfferedWithItsRequiredArguments) {
  struct Case {
    std::string_view tool;
    // Compared in the order given, which follows the schema and not the alphabet: Write needs path
    // before content.
    std::vector<std::string> required;  // empty: no "required" key
    // Has to be listed in sorted order, because that is how the keys are written.
    std::vector<std::string> properties;
  };
  const std::vector<Case> cases = {
      {"Read", {"path"}, {"limit", "maxChars", "offset", "path"}},
      {"List", {"path"}, {"limit", "path", "pattern"}},
      {"Search", {"query"}, {"glob", "limit", "path", "query", "snippetChars"}},
      {"Write", {"path", "content"}, {"content", "path", "source"}},
      {"Operate", {"resource", "operation"}, {"id", "input", "operation", "resource"}},
      {"tool_search", {}, {"includeDirect", "limit", "namespace", "query"}},
      {"workflow", {"action"}, {"action", "payload"}},
      {"resource", {"action"}, {"action", "payload"}},
      {"editor", {"action"}, {"action", "payload"}},
      {"shell", {"command"}, {"command", "cwd", "executionId", "maxChars", "usePty"}},
      {"bash", {"command"}, {"command", "cwd", "maxChars"}},
      {"mcp", {"action"}, {"action", "method", "params", "server", "serverId", "servers", "sessionId"}},
      {"skill",
       {"action"},
       {"action", "apiKey", "baseURL", "content", "location", "name", "presetId", "protocol",
        "skill", "slug"}},
      {"query", {"operation"}, {"limit", "operation", "query", "status"}},
      {"profile_doc", {"action"}, {"action", "docType", "markdown", "reason"}},
      {"knowledge_glob", {}, {"advisorId", "limit", "pattern"}},
      {"knowledge_grep", {"query"}, {"advisorId", "limit", "pattern", "query", "snippetChars"}},
      {"knowledge_read", {"path"}, {"advisorId", "limit", "maxChars", "offset", "path"}},
      {"runtime_control",
       {"action"},
       {"action", "contextId", "contextType", "limit", "message", "modelConfig", "payload",
        "sessionId", "taskId", "title"}},
  };
  // Equal counts tie this list to the descriptor table, so a new tool can't go without a row here.
  ASSERT_EQ(cases.size(), all_tool_descriptors().size());
  for (std::string_view mode : kModes) {
    for (const Case& c : cases) {
      auto schema = schema_for_tool_for_runtime_mode(c.tool, mode);
      // Holds for "unknown" and "Team" as well: a text that is no mode still gets a schema for
      // each tool. ASSERT stops the test before the dereference below.
      ASSERT_TRUE(schema) << c.tool << " in " << mode;
      EXPECT_EQ(keys_in_written_order(*schema), (std::vector<std::string>{"function", "type"}));
      // Refers into schema, which lives until the end of this pass of the loop.
      const Json& function = (*schema)["function"];
      EXPECT_EQ(function["name"], std::string(c.tool));
      const Json& parameters = function["parameters"];
      EXPECT_EQ(parameters["type"], "object");
      // The outer arguments are closed to unknown keys, even for Operate, whose input object is
      // open.
      EXPECT_EQ(parameters["additionalProperties"], false) << c.tool;
      if (c.required.empty()) {
        // No required arguments means no key at all, not an empty array, which is how
        // object_schema behaves.
        EXPECT_FALSE(parameters.contains("required")) << c.tool;
      } else {
        EXPECT_EQ(parameters["required"].get<std::vector<std::string>>(), c.required) << c.tool;
      }
      EXPECT_EQ(keys_in_written_order(parameters["properties"]), c.properties) << c.tool;
    }
  }
}

TEST(ToolSchemasPerMode, StructuredActionToolsOfferTheModesActions) {
  const std::vector<std::string> editor_actions = {"script_read",  "script_update",
                                                   "script_confirm", "project_read",
                                                   "ffmpeg_edit",  "export"};
  const std::vector<std::string> resource_actions = {
      "workspace.list",   "workspace.read", "workspace.createDirectory",
      "workspace.write",  "workspace.search", "knowledge.list",
      "knowledge.read",   "knowledge.attach", "knowledge.search"};
  const std::vector<std::string> none;
  // All three groups together give 59 + 27 + 3 = 89 rows: the interactive ranges hold 31 rows, of
  // which 16 to 19 are hidden.
  const auto team = workflow_rows({kEveryOperationMode, kInteractiveOnly, kManuscriptRows});
  // The ranges hold 3 + 16 + 52 = 71 rows. Hidden among them are 43 to 45, 72 to 79 and 81, which
  // makes 12 and leaves 59.
  const auto editing = workflow_rows({kEveryOperationMode});
  // Adds rows 46 to 53, none of them hidden, to the 59.
  const auto maintenance = workflow_rows({kEveryOperationMode, kMaintenanceRows});
  const auto manuscript = workflow_rows({kManuscriptRows});
  // The sizes guard the hand-typed ranges: a wrong bound or hidden row shows up here, before it
  // blurs the comparisons by mode. ASSERT ends the test at once, since those comparisons would
  // then mean little.
  ASSERT_EQ(team.size(), 89u);
  ASSERT_EQ(editing.size(), 59u);
  ASSERT_EQ(maintenance.size(), 67u);

  // The lists are held by reference, so they have to be named locals that outlive the cases; a
  // temporary put in a row would be easy to get wrong.
  struct Case {
    std::string_view mode;
    const std::vector<std::string>& workflow;
    const std::vector<std::string>& resource;
    const std::vector<std::string>& editor;
  };
  // Holds one row for each text in kModes. The empty mode acts like "default", while "Team" gets
  // nothing, so mode names are matched by exact case. The three columns vary independently: wander
  // has resource actions but no workflow ones, and background-maintenance the reverse.
  const Case cases[] = {
      {"default", team, resource_actions, none},
      {"team", team, resource_actions, none},
      {"chat", team, resource_actions, none},
      {"chatroom", team, resource_actions, none},
      {"", team, resource_actions, none},
      {"knowledge", team, resource_actions, none},
      {"kestrix", team, resource_actions, none},
      {"image-generation", team, resource_actions, none},
      {"wander", none, resource_actions, none},
      {"manuscript-editor", manuscript, none, none},
      {"video-editor", editing, resource_actions, editor_actions},
      {"audio-editor", editing, resource_actions, editor_actions},
      {"background-maintenance", maintenance, none, none},
      {"diagnostics", maintenance, resource_actions, editor_actions},
      {"unknown", none, none, none},
      {"Team", none, none, none},
  };
  for (const Case& c : cases) {
    // Vectors compare in order, so the enum has to follow the table as well as hold the right
    // names.
    EXPECT_EQ(action_enum("workflow", c.mode), c.workflow) << c.mode;
    EXPECT_EQ(action_enum("resource", c.mode), c.resource) << c.mode;
    EXPECT_EQ(action_enum("editor", c.mode), c.editor) << c.mode;
  }
}

TEST(ToolSchemasPerMode, OnlyStructuredActionToolsDependOnTheMode) {
  for (const ToolDescriptor& descriptor : all_tool_descriptors()) {
    // The default schema is the yardstick; comparing it with itself inside the loop is harmless.
    auto reference = schema_for_tool_for_runtime_mode(descriptor.name, "default");
    bool depends = descriptor.name == "workflow" || descriptor.name == "resource" ||
                   descriptor.name == "editor";
    bool differs = false;
    for (std::string_view mode : kModes) {
      // Collects over all modes, so one differing mode is enough.
      differs |= schema_for_tool_for_runtime_mode(descriptor.name, mode) != reference;
    }
    // Works in both directions: a fixed tool that starts to vary fails, and so does a structured
    // tool that no longer follows the mode.
    EXPECT_EQ(differs, depends) << descriptor.name;
  }
  // Both tools have builders of their own, and the lookup has to hand back the same schema as a
  // direct call. "x" is no mode, which makes no difference to tool_search.
  EXPECT_EQ(schema_for_tool_for_runtime_mode("Operate", "wander"), vantor_tool_schema());
  EXPECT_EQ(schema_for_tool_for_runtime_mode("tool_search", "x"), tool_search_schema());
}

TEST(ToolSchemasPerMode, UnknownNamesGiveNothing) {
  // Includes near misses in case and spacing and the kind name "app_query"; the mode is a valid
  // one, so the name alone is the reason for the empty result.
  for (std::string_view name :
       {"read", "READ", " Read", "Read ", "operate", "", "knowledge_list", "runtime", "memory",
        "app_query", "list_mcp_resources", "vantor_fs"}) {
    EXPECT_FALSE(schema_for_tool_for_runtime_mode(name, "default")) << name;
  }
}

TEST(ToolSchemasPerMode, DescriptionsThatDifferFromTheDescriptors) {
  auto description = [](std::string_view tool) {
    // Dereferences without a check, so pass known tool names only.
    return (*schema_for_tool_for_runtime_mode(tool, "default"))["function"]["description"]
        .get<std::string>();
  };
  // The descriptor for bash goes on with a warning about host CLI use; the schema text ends before
  // it.
  EXPECT_EQ(description("bash"),
            "Read-only shell inspection inside currentSpaceRoot. Supports pwd, ls, find, rg, cat, "
            "head, tail, sed, wc, jq, and read-only git commands.");
  // Here the schema says list|run where the descriptor says list|invoke, so neither text can be
  // taken from the other.
  EXPECT_EQ(description("skill"),
            "Disabled legacy alias for skill runtime and AI-role management. Use "
            "Operate(resource=\"skills\", operation=\"list|run\") instead.");
  for (std::string_view tool : {"Read", "List", "Search", "Write", "shell", "workflow", "resource",
                                "editor", "mcp", "query", "runtime_control", "knowledge_read"}) {
    // For these twelve tools a text edited in one place has to be edited in the other.
    EXPECT_EQ(description(tool), descriptor_by_name(tool)->description) << tool;
  }
}

TEST(ToolSchemasPerMode, PropertyDetails) {
  // Returns a copy. The schema is a temporary that ends with the return statement, so a reference
  // into it would dangle.
  auto properties = [](std::string_view tool) {
    return (*schema_for_tool_for_runtime_mode(tool, "default"))["function"]["parameters"]
                                                                ["properties"];
  };
  EXPECT_EQ(dump_compact(properties("Read")["offset"]),
            R"({"description":"Optional 0-based line offset for text resources.","minimum":0,"type":"integer"})");
  // Same bound as the offset of Read but without a description, so the two tools don't share one
  // property block.
  EXPECT_EQ(dump_compact(properties("knowledge_read")["offset"]), R"({"minimum":0,"type":"integer"})");
  // The maxChars limits of shell, Read and bash equal the output budgets in their descriptors:
  // 40000, 20000 and 20000.
  EXPECT_EQ(properties("shell")["maxChars"]["maximum"], 40000);
  EXPECT_EQ(properties("Read")["maxChars"]["maximum"], 20000);
  EXPECT_EQ(properties("bash")["maxChars"]["maximum"], 20000);
  EXPECT_EQ(dump_compact(properties("knowledge_read")["path"]), R"({"type":"string"})");
  // The same number of examples that virtual_path_schema gives.
  EXPECT_EQ(properties("Search")["path"]["examples"].size(), 5u);
  EXPECT_EQ(properties("Write")["path"]["description"],
            "Target resource path. Supported write paths are manuscripts://current and "
            "editor://current/script.");
  EXPECT_EQ(dump_compact(properties("Write")["source"]["enum"]), R"(["user","ai","system"])");
  EXPECT_EQ(dump_compact(properties("mcp")["servers"]), R"({"items":{"type":"object"},"type":"array"})");
  // The last four checks count values only, so a renamed action passes but an added or removed one
  // fails.
  EXPECT_EQ(properties("runtime_control")["action"]["enum"].size(), 18u);
  EXPECT_EQ(properties("mcp")["action"]["enum"].size(), 13u);
  EXPECT_EQ(properties("skill")["action"]["enum"].size(), 10u);
  EXPECT_EQ(properties("query")["operation"]["enum"].size(), 10u);
}

}  // namespace
}  // namespace vantor::tools::catalog
