/*
 * Checks the function list offered to the model, from a single MCP tool's schema up to the whole
 * list for a plan, a session or a bare runtime mode. A plan's list starts with its visible tools,
 * then has the three MCP resource tools and the direct MCP tools if the plan has any. The session
 * entry point finds the session's metadata in the store and is compared with lists built from
 * plans. Order is part of the contract, so names are compared as sequences. A Python validator
 * finally checks the parameter schemas from outside.
 */
#include "tools/registry/function_schemas.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../plan_test_support.h"
#include "platform/process.h"
#include "tools/catalog/action_tool_schemas.h"
#include "tools/catalog/tool_descriptors.h"
#include "tools/catalog/tool_schemas.h"

namespace vantor::tools::registry {
namespace {

using test::make_inventory;
using test::make_mcp_tool;
using test::plan_for;
using V = std::vector<std::string>;

// Keeps the order of the schemas, so one comparison covers both which tools are present and where
// they stand.
V schema_names(const Json& schemas) {
  V names;
  for (const Json& schema : schemas) names.push_back(schema["function"]["name"]);
  return names;
}

// The first text that is present wins, and the server's display name is added as a suffix. With no
// description and the title "Adder", the result is "Adder (MCP server: Everything)".
TEST(McpOpenaiSchema, DescriptionFallsBackFromDescriptionToTitleToDefault) {
  struct Case {
    std::optional<std::string> description, title;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Adds numbers", "Adder", "Adds numbers (MCP server: Everything)"},
      {std::nullopt, "Adder", "Adder (MCP server: Everything)"},
      {std::nullopt, std::nullopt,
       "MCP tool provided by an enabled external server. (MCP server: Everything)"},
      // present but empty still wins: the text is the suffix alone, blank first
      {"", "Adder", " (MCP server: Everything)"},
  };
  for (const Case& c : cases) {
    mcp::McpToolInfo tool = make_mcp_tool("everything", "add", c.description);
    // make_mcp_tool would set "everything server" here; the suffix must come from this display
    // name, not from the server id.
    tool.server_name = "Everything";
    tool.title = c.title;
    Json schema = mcp_openai_schema(tool);
    EXPECT_EQ(schema["function"]["description"], c.expected) << c.expected;
    // The function name is the full name with the server in it, whatever the title says.
    EXPECT_EQ(schema["function"]["name"], "mcp__everything__add");
    EXPECT_EQ(schema["type"], "function");
  }
}

// An object schema keeps its keys and gains only a missing "type" or "properties": {} becomes
// {"properties":{},"type":"object"}. Anything that is not an object is replaced as a whole by an
// open object that accepts any arguments.
TEST(McpOpenaiSchema, ParametersAreAnObjectSchemaWhateverTheServerDeclared) {
  struct Case {
    std::string_view input, parameters;
  };
  const Case cases[] = {
      {R"({"properties":{"q":{"type":"string"}}})", R"({"properties":{"q":{"type":"string"}},"type":"object"})"},
      {R"({})", R"({"properties":{},"type":"object"})"},
      // present keys stay as they are, whatever their values
      {R"({"type":"array","properties":null,"required":["q"]})",
       R"({"properties":null,"required":["q"],"type":"array"})"},
      {R"([1])", R"({"additionalProperties":true,"type":"object"})"},
      {R"("x")", R"({"additionalProperties":true,"type":"object"})"},
      {R"(null)", R"({"additionalProperties":true,"type":"object"})"},
      {R"(true)", R"({"additionalProperties":true,"type":"object"})"},
  };
  for (const Case& c : cases) {
    mcp::McpToolInfo tool = make_mcp_tool("s", "t");
    tool.input_schema = Json::parse(c.input);
    // Json sorts its keys, so the dumped text does not depend on the order in which the keys were
    // added.
    EXPECT_EQ(mcp_openai_schema(tool)["function"]["parameters"].dump(), c.parameters) << c.input;
  }
}

TEST(McpResourceToolSchemas, ThreeClosedObjectsWithPlainStrings) {
  // Comparing the whole text pins the wording, the order of the tools and the closed parameter
  // objects together. The serverId is optional for the two listings but required, along with uri,
  // for reading.
  EXPECT_EQ(mcp_resource_tool_schemas().dump(),
            R"([{"function":{"description":"List MCP resources exposed by enabled external MCP servers. )"
            R"(Optionally pass serverId to narrow the listing.","name":"list_mcp_resources","parameters":)"
            R"({"additionalProperties":false,"properties":{"serverId":{"type":"string"}},"type":"object"}},)"
            R"("type":"function"},)"
            R"({"function":{"description":"List MCP resource templates exposed by enabled external MCP )"
            R"(servers. Optionally pass serverId to narrow the listing.","name":"list_mcp_resource_templates",)"
            R"("parameters":{"additionalProperties":false,"properties":{"serverId":{"type":"string"}},)"
            R"("type":"object"}},"type":"function"},)"
            R"({"function":{"description":"Read a concrete MCP resource by serverId and uri.",)"
            R"("name":"read_mcp_resource","parameters":{"additionalProperties":false,"properties":)"
            R"({"serverId":{"type":"string"},"uri":{"type":"string"}},"required":["serverId","uri"],)"
            R"("type":"object"}},"type":"function"}])");
}

TEST(SessionFunctionSchemas, VisibleToolsThenResourceToolsThenDirectMcpTools) {
  // The order matters beyond the name checks: the indexes below rely on Read at 0 and Operate at
  // 4.
  const V top_level = {"Read", "List", "Search", "Write", "Operate", "shell", "tool_search"};
  const V resource_tools = {"list_mcp_resources", "list_mcp_resource_templates", "read_mcp_resource"};

  // No MCP tools: no resource tools either.
  const ToolRegistryPlan plain = plan_for("team", Json());
  Json schemas = openai_schemas_for_plan(plain);
  EXPECT_EQ(schema_names(schemas), top_level);
  // Operate is narrowed to the plan's direct actions; the others are the mode's schemas.
  EXPECT_EQ(schemas[4], catalog::vantor_tool_schema(plain.direct_app_cli_actions));
  // Shows that the narrowing has an effect; if both schemas were equal, the check against the
  // plan's direct actions would prove nothing.
  EXPECT_NE(schemas[4], *catalog::schema_for_tool_for_runtime_mode("Operate", "team"));
  EXPECT_EQ(schemas[0], *catalog::schema_for_tool_for_runtime_mode("Read", "team"));

  // A few tools go direct, after the three resource tools, in plan order.
  const mcp::McpToolInventorySnapshot few = make_inventory("srv", 3);
  V expected = top_level;
  expected.insert(expected.end(), resource_tools.begin(), resource_tools.end());
  for (const char* name : {"mcp__srv__t00", "mcp__srv__t01", "mcp__srv__t02"}) expected.push_back(name);
  schemas = openai_schemas_for_plan(plan_for("team", Json(), &few));
  EXPECT_EQ(schema_names(schemas), expected);
  EXPECT_EQ(schemas.back(), mcp_openai_schema(few.tools.back()));

  // More tools than the budget: the first 24 are offered, the other six are not (tool
  // search finds them).
  const mcp::McpToolInventorySnapshot many = make_inventory("srv", 30);
  const ToolRegistryPlan crowded = plan_for("team", Json(), &many);
  // 30 tools less the 24 direct ones leave 6 deferred.
  ASSERT_EQ(crowded.deferred_mcp_tools.size(), 6u);
  expected = top_level;
  expected.insert(expected.end(), resource_tools.begin(), resource_tools.end());
  // The three resource tools do not use up any of the 24 places.
  for (int i = 0; i < 24; ++i) expected.push_back(many.tools[static_cast<std::size_t>(i)].name);
  EXPECT_EQ(schema_names(openai_schemas_for_plan(crowded)), expected);

  // A server filtered out of the session takes no part: no resource tools.
  EXPECT_EQ(schema_names(openai_schemas_for_plan(plan_for("team", Json{{"enabledMcpServers", {"other"}}}, &few))),
            top_level);
}

// The plan is built by hand because its list of direct actions must be empty: there is then
// nothing to narrow Operate to, and the mode's full schema is used.
TEST(SessionFunctionSchemas, OperateWithoutDirectActionsTakesTheModeSchema) {
  ToolRegistryPlan plan;
  plan.runtime_mode = "knowledge";
  plan.visible_tools = {*catalog::descriptor_by_name("Operate")};
  EXPECT_EQ(openai_schemas_for_plan(plan),
            Json::array({*catalog::schema_for_tool_for_runtime_mode("Operate", "knowledge")}));

  // A visible name the catalogue has no schema for is left out.
  catalog::ToolDescriptor unknown = plan.visible_tools.front();
  unknown.name = "no_such_tool";
  plan.visible_tools.push_back(unknown);
  EXPECT_EQ(openai_schemas_for_plan(plan).size(), 1u);
  // An empty plan gives an empty array, not null.
  EXPECT_EQ(openai_schemas_for_plan(ToolRegistryPlan{}), Json::array());
}

TEST(SessionFunctionSchemas, SessionEntryReadsTheSessionAndTheInventory) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  // Allowing "Read" also brings in List and Search, as the expected names below show.
  session.metadata = Json{{"allowedTools", {"Read"}}};
  store.chat_sessions.push_back(session);
  const mcp::McpToolInventorySnapshot few = make_inventory("srv", 1);

  EXPECT_EQ(schema_names(openai_schemas_for_session_with_mcp(store, "team", "s1", nullptr)),
            V({"Read", "List", "Search"}));
  // The allowed tools do not name any MCP tool, yet the server's tool and the three resource tools
  // are offered: this list does not filter them.
  EXPECT_EQ(schema_names(openai_schemas_for_session_with_mcp(store, "team", "s1", &few)),
            V({"Read", "List", "Search", "list_mcp_resources", "list_mcp_resource_templates",
               "read_mcp_resource", "mcp__srv__t00"}));
  // Without a session id the result is that of a plan with null metadata.
  EXPECT_EQ(openai_schemas_for_session_with_mcp(store, "team", std::nullopt, nullptr),
            openai_schemas_for_plan(plan_for("team", Json())));
}

// These lists depend on the mode alone and use the internal names such as "resource" and
// "workflow", not the top-level "Read" or "Operate". An empty mode gives the same names as "team".
TEST(RuntimeModeFunctionSchemas, ThePackInternalToolsWithoutSessionOrMcp) {
  struct Case {
    std::string_view mode;
    V names;
  };
  const Case cases[] = {
      {"team", {"shell", "resource", "workflow"}},
      {"", {"shell", "resource", "workflow"}},
      {"wander", {"resource"}},
      {"manuscript-editor", {"workflow"}},
      {"background-maintenance", {"shell", "workflow"}},
      {"video-editor", {"shell", "resource", "workflow", "editor"}},
  };
  for (const Case& c : cases) {
    Json schemas = openai_schemas_for_runtime_mode(c.mode);
    EXPECT_EQ(schema_names(schemas), c.names) << c.mode;
    for (std::size_t i = 0; i < schemas.size(); ++i) {
      EXPECT_EQ(schemas[i], *catalog::schema_for_tool_for_runtime_mode(c.names[i], c.mode)) << c.mode;
    }
  }
}

// An independent JSON-Schema implementation checks every parameters schema offered to
// the model, and that the resource tools accept and refuse what they say.
TEST(FunctionSchemasOracle, EveryParametersSchemaIsValidJsonSchema) {
  mcp::McpToolInventorySnapshot inventory = make_inventory("srv", 2);
  // One schema without a "type" and one that is not an object, so the validator sees both the
  // completed and the replaced form.
  inventory.tools[0].input_schema = Json::parse(R"({"properties":{"n":{"type":"integer","minimum":0}},"required":["n"]})");
  inventory.tools[1].input_schema = Json::array({1});
  Json schemas = openai_schemas_for_plan(plan_for("team", Json(), &inventory));
  for (std::string_view mode : {"team", "wander", "knowledge", "kestrix", "image-generation", "manuscript-editor",
                                "video-editor", "audio-editor", "background-maintenance", "diagnostics"}) {
    // The same tool can come up in several modes and is kept each time, since its schema may
    // differ by mode.
    for (Json& schema : openai_schemas_for_runtime_mode(mode)) schemas.push_back(std::move(schema));
  }
  // The script ends with status 0 even when it finds bad schemas; its output carries the verdict:
  // "SKIP", "OK", or one line for each problem. A failing status therefore means that the script
  // itself broke.
  const char* const script = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    print("SKIP"); sys.exit(0)
bad = []
for schema in json.load(sys.stdin):
    parameters = schema["function"]["parameters"]
    try:
        jsonschema.Draft202012Validator.check_schema(parameters)
    except jsonschema.SchemaError as error:
        bad.append(schema["function"]["name"] + ": " + error.message)
    if schema["function"]["name"] == "read_mcp_resource":
        validator = jsonschema.Draft202012Validator(parameters)
        if not validator.is_valid({"serverId": "s", "uri": "u"}) or validator.is_valid({"uri": "u"}) \
                or validator.is_valid({"serverId": "s", "uri": "u", "x": 1}):
            bad.append("read_mcp_resource accepts the wrong arguments")
print("\n".join(bad) if bad else "OK")
)";
  platform::process::ProcessOptions options;
  // The system's interpreter, where the Debian package puts the validator (a python3
  // earlier on PATH may lack it).
  options.argv = {"/usr/bin/python3", "-c", script};
  // The script loads the whole schema list from its standard input.
  options.stdin_data = schemas.dump();
  options.timeout = std::chrono::seconds(60);
  auto run = platform::process::run_process(options);
  // A process that could not be run and exit code 127, the usual sign of a command not found, both
  // skip the test instead of failing it.
  if (!run || run->status.code == 127) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
  if (run->stdout_text == "SKIP\n") GTEST_SKIP() << "python3-jsonschema is not installed";
  EXPECT_EQ(run->stdout_text, "OK\n");
}

}  // namespace
}  // namespace vantor::tools::registry
