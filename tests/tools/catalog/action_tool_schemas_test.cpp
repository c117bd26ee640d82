/*
 * Pins the JSON schemas through which a model sees the tools: the action tools built from a list
 * of descriptors, the general Operate tool, and `tool_search`. The Operate schema comes in a full
 * form and in one narrowed to the actions given, where both the verbs and the resource families
 * are derived from action names. Most texts are compared whole, because the wording and the order
 * of the values are part of what is being checked. The narrowing tests use made-up descriptors
 * from `named`, while the editor test uses the real table.
 */
#include "tools/catalog/action_tool_schemas.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/catalog/action_tables.h"
#include "tools/catalog/operate_input_schema.h"
#include "tools/catalog/resource_family_schema.h"
#include "tools/catalog/written_keys.h"

namespace vantor::tools::catalog {
namespace {

using testing::keys_in_written_order;

// Descriptors that carry only a name, which is all the narrowing reads.
std::vector<ActionDescriptor> named(std::initializer_list<std::string_view> names) {
  std::vector<ActionDescriptor> actions;
  for (std::string_view name : names) {
    ActionDescriptor action;
    action.name = name;
    actions.push_back(action);
  }
  return actions;
}

TEST(ActionToolSchema, EditorActionsOfferedInVideoEditor) {
  // Takes the rows the real table offers in this mode, so a change to the editor table shows up in
  // the texts expected below.
  auto actions = offered_actions(editor_action_table(), "video-editor", false);
  Json schema = build_action_tool_schema("editor", "Editor tool.", actions);

  // Key order is checked on its own, apart from the values. At each level tested here the keys are
  // written alphabetically.
  EXPECT_EQ(keys_in_written_order(schema), (std::vector<std::string>{"function", "type"}));
  EXPECT_EQ(schema["type"], "function");
  Json function = schema["function"];
  EXPECT_EQ(keys_in_written_order(function),
            (std::vector<std::string>{"description", "name", "parameters"}));
  EXPECT_EQ(function["name"], "editor");
  EXPECT_EQ(function["description"], "Editor tool.");

  Json parameters = function["parameters"];
  EXPECT_EQ(keys_in_written_order(parameters),
            (std::vector<std::string>{"additionalProperties", "properties", "required", "type"}));
  // Only the action is required; a call may leave out the payload.
  EXPECT_EQ(dump_compact(parameters["required"]), R"(["action"])");
  Json action = parameters["properties"]["action"];
  // The values follow the order of the offered rows and are not sorted, unlike the narrowed verbs
  // of Operate further down.
  EXPECT_EQ(dump_compact(action["enum"]),
            R"(["script_read","script_update","script_confirm","project_read","ffmpeg_edit","export"])");
  // Entries have the form "name: description" and are joined by "; ". The ".;" comes from a
  // description that ends in its own full stop.
  EXPECT_TRUE(action["description"].get<std::string>().starts_with(
      "Structured action name. Available actions: script_read: Read the current script state for "
      "the bound package.; script_update: "));
  // The last entry is followed by no separator.
  EXPECT_TRUE(action["description"].get<std::string>().ends_with(
      "export: Export the current editor project output."));
  // The payload stays open to any field, since one schema serves actions with different arguments;
  // its description says that the host checks them per action.
  EXPECT_EQ(dump_compact(parameters["properties"]["payload"]),
            R"({"additionalProperties":true,"description":"Structured arguments for the selected )"
            R"(action. Field requirements are validated by the host for the specific action.",)"
            R"("type":"object"})");
}

TEST(ActionToolSchema, EmptyActionListStillGivesACompleteSchema) {
  Json parameters = build_action_tool_schema("workflow", "d", {})["function"]["parameters"];
  // With nothing to offer the enum is an empty array rather than absent, and the description keeps
  // its opening words with the trailing space.
  EXPECT_EQ(parameters["properties"]["action"]["enum"], Json::array());
  EXPECT_EQ(parameters["properties"]["action"]["description"],
            "Structured action name. Available actions: ");
  EXPECT_EQ(dump_compact(parameters["required"]), R"(["action"])");
  EXPECT_FALSE(parameters.contains("description"));
}

TEST(OperateToolSchema, FullFormOffersAllFamiliesAndTheSixteenVerbs) {
  Json schema = vantor_tool_schema();
  Json function = schema["function"];
  EXPECT_EQ(function["name"], "Operate");
  EXPECT_EQ(function["description"],
            "Run product-level operations that are not simple read/list/search/write, such as "
            "creating manuscripts, generating media, managing tasks, invoking skills, editor "
            "workflows, or MCP calls.");
  Json parameters = function["parameters"];
  EXPECT_EQ(dump_compact(parameters["required"]), R"(["resource","operation"])");
  EXPECT_EQ(parameters["additionalProperties"], false);
  EXPECT_EQ(keys_in_written_order(parameters["properties"]),
            (std::vector<std::string>{"id", "input", "operation", "resource"}));
  // The full form lists the verbs in a fixed order of its own, starting with list and get, whereas
  // narrowed lists come out sorted.
  EXPECT_EQ(dump_compact(parameters["properties"]["operation"]["enum"]),
            R"(["list","get","search","create","update","delete","run","generate","speech",)"
            R"("transcribe","export","confirm","cancel","resume","install","verify"])");
  // These are the 18 families spelled out in the empty case of the `ResourceFamilySchema` test, so
  // a new family changes both places.
  EXPECT_EQ(parameters["properties"]["resource"]["enum"].size(), 18u);
  EXPECT_EQ(parameters["properties"]["input"], vantor_input_schema());
  EXPECT_EQ(parameters["properties"]["id"]["description"],
            "Optional target id, such as subject id, draft id, job id, MCP server id, or runtime "
            "task id.");
  // An empty list counts as no list.
  EXPECT_EQ(vantor_tool_schema(std::vector<ActionDescriptor>{}), schema);
}

// Each name is turned into a verb, and the result is sorted without repeats: `memory.add` counts
// as create and `mcp.listTools` as list. A list that yields no verb, such as `media.edit` alone,
// still offers get, so the enum is not empty. Matching is case-sensitive: `memory.Search` adds
// neither search nor get to the last case.
TEST(OperateToolSchema, NarrowedVerbs) {
  struct Case {
    std::vector<ActionDescriptor> actions;
    std::string_view verbs;
  };
  const Case cases[] = {
      {named({"memory.search", "memory.add", "mcp.listTools"}), R"(["create","list","search"])"},
      {named({"media.edit"}), R"(["get"])"},
      {named({"team.members.list", "assets.categories.list"}), R"(["list"])"},
      {named({"kestrix.runner.status"}), R"(["get"])"},
      {named({"script_confirm", "cli_runtime.escalation.approve", "mcp.importLocal",
              "mcp.discoverLocal", "runtime.tasks.cancel", "memory.Search"}),
       R"(["cancel","confirm","install","verify"])"},
  };
  for (const Case& c : cases) {
    Json parameters = vantor_tool_schema(c.actions)["function"]["parameters"];
    // The label reads the first action, so every case needs at least one; the empty list is
    // covered in the test above.
    EXPECT_EQ(dump_compact(parameters["properties"]["operation"]["enum"]), c.verbs)
        << c.actions.front().name;
  }
  // The resource enum is narrowed from the same list. There is no team family, so
  // `team.session.list` is offered under runtime.
  Json narrowed = vantor_tool_schema(named({"memory.search", "team.session.list"}));
  EXPECT_EQ(dump_compact(narrowed["function"]["parameters"]["properties"]["resource"]["enum"]),
            R"(["memory","runtime"])");
}

TEST(ToolSearchSchema, AllArgumentsOptional) {
  Json schema = tool_search_schema();
  // Two calls have to give equal schemas, so nothing may build up between them.
  EXPECT_EQ(schema, tool_search_schema());
  EXPECT_EQ(schema["function"]["name"], "tool_search");
  EXPECT_EQ(schema["function"]["description"],
            "Search deferred Operate actions and MCP tools that are available to this session but "
            "not exposed directly in the current turn. Use this when a tool or action is reported "
            "as deferred.");
  // The whole object is compared, which also shows that there is no `required` key. The limit is
  // bounded from 1 to 50, both included.
  EXPECT_EQ(dump_compact(schema["function"]["parameters"]),
            R"({"additionalProperties":false,"properties":{)"
            R"("includeDirect":{"description":"Also include direct actions already exposed in this turn.","type":"boolean"},)"
            R"("limit":{"description":"Maximum actions to return.","maximum":50,"minimum":1,"type":"integer"},)"
            R"("namespace":{"description":"Optional action namespace filter, such as memory, mcp, or cli_runtime.","type":"string"},)"
            R"("query":{"description":"Free-text action, namespace, or capability query.","type":"string"}},)"
            R"("type":"object"})");
}

// An empty list gives all families in their fixed order, any other list gives the distinct matches
// sorted. The prefix counts up to its dot: `kestrix.task.list` belongs to task, but `kestrix.task`
// alone gives runtime, while a bare `mcp` does match. A name without a family adds nothing beside
// others that have one: `kestrix.runner.status` leaves the list at task, and the capitalised
// `Memory.list` brings in no memory.
TEST(ResourceFamilySchema, FamiliesFromActionNames) {
  struct Case {
    std::vector<ActionDescriptor> actions;
    std::string_view families;
  };
  const Case cases[] = {
      {{},
       R"(["manuscript","profile","memory","asset","subject","image","video","voice",)"
       R"("generation","media","session","web","task","editor","skill","mcp","runtime","cli_runtime"])"},
      {named({"team.session.list", "runtime.cancel"}), R"(["runtime"])"},
      {named({"assets.search", "memory.list", "kestrix.profile.read"}),
       R"(["asset","memory","profile"])"},
      {named({"kestrix.task"}), R"(["runtime"])"},
      {named({"kestrix.task.list", "kestrix.runner.status"}), R"(["task"])"},
      {named({"workspace.list"}), R"(["runtime"])"},
      {named({"mcp"}), R"(["mcp"])"},
      {named({"Memory.list", "subjects.get", "cli_runtime.execution.get", "generation.job.get",
              "manuscripts.list", "skills.list", "session.resources.get"}),
       R"(["cli_runtime","generation","manuscript","session","skill","subject"])"},
  };
  for (const Case& c : cases) {
    Json schema = vantor_resource_schema_for_actions(c.actions);
    EXPECT_EQ(dump_compact(schema["enum"]), c.families);
    EXPECT_EQ(schema["type"], "string");
    // Narrowing changes only the enum's values; the schema has the same three keys for an empty
    // and a filled list.
    EXPECT_EQ(keys_in_written_order(schema),
              (std::vector<std::string>{"description", "enum", "type"}));
  }
  // The conversion to a string throws if the description is missing or of another type, which
  // fails the test here.
  std::string description = vantor_resource_schema_for_actions({})["description"];
  EXPECT_EQ(description,
            "Product resource family. Prefer Read/List/Search/Write for simple resource access; use "
            "Operate for product operations with side effects or workflow semantics.");
  EXPECT_EQ(description.size(), 158u);
}

}  // namespace
}  // namespace vantor::tools::catalog
