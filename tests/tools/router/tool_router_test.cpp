/*
 * Feeds hand-built and real tool plans to a ToolRouter and checks which calls it accepts, how it
 * rewrites them and what it answers when it refuses. A refusal comes back as an error whose
 * message is itself a JSON envelope, so most tests either compare that text or parse it and look
 * at the code, the tool and the details. The small plan is the common ground: its one direct and
 * one deferred action, its MCP tools and its fixed fingerprint turn up again in the expected
 * values, so a change there moves many expectations. The last tests cover the schema check that
 * runs on an action's input.
 */
#include "tools/router/tool_router.h"

#include <gtest/gtest.h>

#include "../plan_test_support.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::router {
namespace {

using test::make_mcp_tool;

// Finds an action by its exact name in the workflow table and returns a copy of the row. On a miss
// it records a test failure without stopping the test and hands back an empty descriptor, so a
// renamed action shows up as "no action ..." next to whatever fails after it.
catalog::ActionDescriptor workflow_action(std::string_view name) {
  for (const catalog::ActionDescriptor& action : catalog::workflow_action_table()) {
    if (action.name == name) return action;
  }
  ADD_FAILURE() << "no action " << name;
  return {};
}

// A small plan: three visible tools, one direct and one deferred action, one direct
// and one deferred MCP tool (the deferred one without a description).
ToolRegistryPlan small_plan() {
  ToolRegistryPlan plan;
  plan.runtime_mode = "team";
  plan.internal_tools = {"resource", "workflow"};
  // The lookup result is dereferenced unchecked, so each of these names must exist in the catalog.
  // Their order matters too: the envelopes below list visibleTools as Read, Write, Operate.
  for (std::string_view name : {"Read", "Write", "Operate"}) plan.visible_tools.push_back(*catalog::descriptor_by_name(name));
  // The two memory actions form a pair: memory.search can be called at once, while memory.add is
  // known but held back and is answered with ACTION_DEFERRED.
  plan.direct_app_cli_actions = {workflow_action("memory.search")};
  plan.deferred_actions = {deferred_action_entry(workflow_action("memory.add"))};
  plan.deferred_action_namespaces = {"memory"};
  plan.direct_mcp_tools = {make_mcp_tool("srv", "echo", "Echo text")};
  // Being in the direct list is not enough for a consistent entry; the tool's own flag has to
  // agree with the list it sits in.
  plan.direct_mcp_tools[0].deferred = false;
  plan.deferred_mcp_tools = {make_mcp_tool("srv", "slow")};
  plan.mcp_namespaces = {"srv"};
  plan.mcp_exposure_mode = "deferred";
  // A fixed value, because the expected envelopes spell it out letter by letter.
  plan.fingerprint = "00112233aabbccdd";
  return plan;
}

// Runs a call that is expected to be refused and returns the envelope text from the error. If the
// router accepts the call, this records a failure and returns an empty string; a caller that then
// hands it to Json::parse gets an exception, which ends that test.
std::string refusal(const ToolRouter& router, std::string_view name, const Json& arguments) {
  Result<PreparedToolCall> prepared = router.prepare(name, arguments);
  EXPECT_FALSE(prepared) << name << " " << arguments.dump();
  return prepared ? std::string() : prepared.error().message();
}

// Compares whole texts, so the sorted keys, the two-space indent, the unescaped Chinese text and
// the absence of a key all count. Reformatting the envelope, or adding a detail to it, fails here
// even if its meaning stays the same.
TEST(ToolRouter, EnvelopesAreByteExact) {
  const ToolRegistryPlan plan = small_plan();
  const ToolRouter router(plan);
  struct Case {
    std::string_view name;
    Json arguments;
    std::string_view envelope;
  };
  // " Vantor " is recognised as an alias in spite of its blanks, yet is echoed unchanged. Operate
  // without arguments and Operate with a blank resource share a code, but only the second lists
  // receivedFields, sorted by name, while requiredFields keeps its own order. " Manuscripts " with
  // "WriteCurrent" is trimmed and its case adjusted to give manuscripts.writeCurrent. " no.such "
  // is trimmed before it is reported. ACTION_DEFERRED is the one case here with retryable true,
  // since the model can search for the action and try again.
  const Case cases[] = {
      {" Vantor ", Json::object(), R"({
  "error": {
    "code": "LEGACY_TOOL_ALIAS_DISABLED",
    "details": {
      "toolPlanFingerprint": "00112233aabbccdd",
      "visibleTools": [
        "Read",
        "Write",
        "Operate"
      ]
    },
    "message": "legacy tool alias ` Vantor ` is disabled for this session; use the canonical tools shown in visibleTools",
    "retryable": false
  },
  "ok": false,
  "tool": " Vantor "
})"},
      {"Operate", Json(), R"({
  "error": {
    "code": "MISSING_OPERATE_FIELDS",
    "details": {
      "requiredFields": [
        "resource",
        "operation"
      ],
      "toolPlanFingerprint": "00112233aabbccdd",
      "visibleTools": [
        "Read",
        "Write",
        "Operate"
      ]
    },
    "message": "Operate requires structured resource and operation fields",
    "retryable": false
  },
  "ok": false,
  "tool": "Operate"
})"},
      {"Operate", Json{{"resource", "  "}, {"operation", "x"}}, R"({
  "error": {
    "code": "MISSING_OPERATE_FIELDS",
    "details": {
      "receivedFields": [
        "operation",
        "resource"
      ],
      "requiredFields": [
        "resource",
        "operation"
      ],
      "toolPlanFingerprint": "00112233aabbccdd",
      "visibleTools": [
        "Read",
        "Write",
        "Operate"
      ]
    },
    "message": "Operate requires non-empty resource and operation fields",
    "retryable": false
  },
  "ok": false,
  "tool": "Operate"
})"},
      {"Operate", Json{{"resource", " Manuscripts "}, {"operation", "WriteCurrent"}}, R"({
  "action": "manuscripts.writeCurrent",
  "error": {
    "code": "MANUSCRIPT_WRITE_REQUIRES_WRITE",
    "details": {
      "suggestedArguments": {
        "content": "完整正文",
        "path": "manuscripts://current"
      },
      "suggestedTool": "Write",
      "toolPlanFingerprint": "00112233aabbccdd"
    },
    "message": "Use Write(path=\"manuscripts://current\", content=\"完整正文\") instead of Operate for manuscript body saves",
    "retryable": false
  },
  "ok": false,
  "tool": "Operate"
})"},
      {"workflow", Json{{"action", "memory.add"}}, R"({
  "action": "memory.add",
  "error": {
    "code": "ACTION_DEFERRED",
    "details": {
      "deferredNamespaces": [
        "memory"
      ],
      "queryHint": "memory Persist a durable memory entry.",
      "suggestedAction": "tool_search",
      "toolPlanFingerprint": "00112233aabbccdd"
    },
    "message": "action `memory.add` is available but not directly exposed in this turn",
    "retryable": true
  },
  "ok": false,
  "tool": "workflow"
})"},
      {"workflow", Json{{"action", " no.such "}}, R"({
  "action": "no.such",
  "error": {
    "code": "ACTION_NOT_AVAILABLE",
    "details": {
      "directActions": [
        "memory.search"
      ],
      "runtimeMode": "team",
      "toolPlanFingerprint": "00112233aabbccdd"
    },
    "message": "action `no.such` is not available in this runtime",
    "retryable": false
  },
  "ok": false,
  "tool": "workflow"
})"},
      {"shell", Json::object(), R"({
  "error": {
    "code": "TOOL_NOT_AVAILABLE",
    "details": {
      "normalizedToolName": "shell",
      "toolPlanFingerprint": "00112233aabbccdd",
      "visibleTools": [
        "Read",
        "Write",
        "Operate"
      ]
    },
    "message": "tool `shell` is not available in this turn",
    "retryable": false
  },
  "ok": false,
  "tool": "shell"
})"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(router, c.name, c.arguments), c.envelope) << c.name;
}

TEST(ToolRouter, OtherRefusals) {
  ToolRegistryPlan plan = small_plan();
  // This router is not asked again once `plan` is changed below; a second one is built from the
  // changed plan. The test therefore does not depend on whether a router copies its plan or refers
  // to it.
  const ToolRouter router(plan);
  struct Case {
    std::string_view name;
    Json arguments;
    std::string_view code;
    Json tool;
  };
  // Arguments that are an array, a text or an empty object all count as missing fields, and so
  // does a resource that is a number. A "command" for workflow is refused when no action text
  // comes with it: an action of 5 counts as none. Tool names are compared exactly, so "read" and
  // "read_mcp_resource " with its trailing blank are unknown, and the envelope repeats them as
  // they were sent.
  const Case cases[] = {
      {"vantor_fs", Json{{"action", "list"}}, "LEGACY_TOOL_ALIAS_DISABLED", "vantor_fs"},
      {"Operate", Json::array(), "MISSING_OPERATE_FIELDS", "Operate"},
      {"Operate", Json("text"), "MISSING_OPERATE_FIELDS", "Operate"},
      {"Operate", Json::object(), "MISSING_OPERATE_FIELDS", "Operate"},
      {"Operate", Json{{"resource", 5}, {"operation", "list"}}, "MISSING_OPERATE_FIELDS", "Operate"},
      {"Operate", Json{{"resource", "manuscript"}, {"operation", "RUN"}}, "MANUSCRIPT_WRITE_REQUIRES_WRITE", "Operate"},
      {"workflow", Json{{"command", "x"}}, "LEGACY_COMMAND_DISABLED", "workflow"},
      {"workflow", Json{{"command", "x"}, {"action", 5}}, "LEGACY_COMMAND_DISABLED", "workflow"},
      {"read", Json::object(), "TOOL_NOT_AVAILABLE", "read"},
      {"editor", Json{{"action", "script_read"}}, "TOOL_NOT_AVAILABLE", "editor"},
      {"read_mcp_resource ", Json::object(), "TOOL_NOT_AVAILABLE", "read_mcp_resource "},
  };
  for (const Case& c : cases) {
    // Only the stable parts are compared here, so these cases survive a change in the wording of a
    // message.
    const Json envelope = Json::parse(refusal(router, c.name, c.arguments));
    EXPECT_EQ(envelope["error"]["code"], c.code) << c.name << " " << c.arguments.dump();
    EXPECT_EQ(envelope["tool"], c.tool) << c.name;
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["details"]["toolPlanFingerprint"], plan.fingerprint);
  }
  // "Operate" on other manuscript operations is not refused by the write check.
  for (std::string_view operation : {"write_current", "read"}) {
    // The call may be accepted or refused for another reason, as small_plan lists no manuscript
    // action. Only the one code is ruled out. "write_current" shows how narrow the check is:
    // "WriteCurrent" is caught by it in the test above, the spelling with an underscore is not.
    const auto prepared = router.prepare("Operate", Json{{"resource", "manuscripts"}, {"operation", operation}});
    if (!prepared) {
      EXPECT_NE(Json::parse(prepared.error().message())["error"]["code"], "MANUSCRIPT_WRITE_REQUIRES_WRITE") << operation;
    }
  }

  plan.allowed_write_targets = {"workspace://notes"};
  const ToolRouter restricted(plan);
  const Json refused = Json::parse(refusal(restricted, "Write", Json{{"path", " manuscripts://current "}}));
  EXPECT_EQ(refused["error"]["code"], "WRITE_TARGET_NOT_ALLOWED");
  EXPECT_EQ(refused["error"]["message"], "Write target `manuscripts://current` is not available in this turn");
  EXPECT_EQ(refused["error"]["details"]["allowedWriteTargets"], Json::array({"workspace://notes"}));
  // Arguments that are not an object hold no path that could match, so a restricted plan refuses
  // them with the same code.
  EXPECT_EQ(Json::parse(refusal(restricted, "Write", Json("x")))["error"]["code"], "WRITE_TARGET_NOT_ALLOWED");
}

TEST(ToolRouter, AcceptedCalls) {
  ToolRegistryPlan plan = small_plan();
  // With the list filled in, the Write further down passes because its trimmed path equals this
  // entry, not because the plan is unrestricted.
  plan.allowed_write_targets = {"manuscripts://current"};
  const ToolRouter router(plan);

  auto direct = router.prepare("mcp__srv__echo", Json("not an object"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->tool_name, "mcp__srv__echo");
  // Text in place of an argument object is replaced by an empty object for an MCP tool, where
  // Operate refuses it. Whoever runs the prepared call can thus count on an object here.
  EXPECT_EQ(direct->arguments, Json::object());
  ASSERT_TRUE(direct->mcp_tool);
  EXPECT_EQ(direct->mcp_tool->raw_tool_name, "echo");
  EXPECT_FALSE(direct->mcp_resource_tool);
  EXPECT_EQ(direct->plan_fingerprint, plan.fingerprint);

  // A deferred MCP tool is only left out of the tool list; its call runs like a direct
  // one.
  auto deferred = router.prepare("mcp__srv__slow", Json{{"n", 1}});
  ASSERT_TRUE(deferred) << deferred.error();
  ASSERT_TRUE(deferred->mcp_tool);
  EXPECT_EQ(deferred->mcp_tool->raw_tool_name, "slow");
  EXPECT_EQ(deferred->arguments, Json({{"n", 1}}));

  auto resource = router.prepare("read_mcp_resource", Json{{"uri", "x"}});
  ASSERT_TRUE(resource);
  // The built-in resource tools are marked by their kind, and their arguments pass through
  // unchanged.
  EXPECT_EQ(resource->mcp_resource_tool, McpResourceToolKind::read_resource);
  EXPECT_EQ(resource->arguments, Json({{"uri", "x"}}));

  // A Write of the current manuscript is accepted though the action is not direct.
  auto write = router.prepare("Write", Json{{"path", " manuscripts://current "}, {"content", "body"}});
  ASSERT_TRUE(write) << write.error();
  // The router translates the file tool: the prepared call names the internal tool and carries the
  // action in its arguments. The same action sent to workflow by the model itself is refused as
  // deferred in a later test, so the acceptance hangs on the call having come in as Write.
  EXPECT_EQ(write->tool_name, "workflow");
  EXPECT_EQ(write->arguments["action"], "manuscripts.writeCurrent");

  // A path without a scheme means a workspace file, so this becomes workspace.read on the resource
  // tool. The model could not call that tool by its own name under this plan, as the allowed-names
  // test shows.
  auto read = router.prepare("Read", Json{{"path", "notes/a.md"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tool_name, "resource");
  EXPECT_EQ(read->arguments["action"], "workspace.read");
  // A call that carries neither marker is for an internal tool, to be found by tool_name.
  EXPECT_FALSE(read->mcp_tool || read->mcp_resource_tool);

  // A "command" member alone is refused as legacy, but beside a named action it does no harm. The
  // query stands next to the action instead of inside a payload and still satisfies the required
  // field of memory.search.
  auto command_with_action = router.prepare("workflow", Json{{"command", "x"}, {"action", "memory.search"}, {"query", "q"}});
  ASSERT_TRUE(command_with_action);
  EXPECT_EQ(command_with_action->arguments["action"], "memory.search");

  // A workflow call with neither an action nor a command is let through: the router has no action
  // to look up and no schema to check against.
  auto no_action = router.prepare("workflow", Json{{"payload", Json::object()}});
  ASSERT_TRUE(no_action) << no_action.error();

  // Operate on a direct action goes through.
  auto operate = router.prepare("Operate", Json{{"resource", "memory"}, {"operation", "search"}, {"input", {{"query", "q"}}}});
  ASSERT_TRUE(operate);
  EXPECT_EQ(operate->arguments["action"], "memory.search");
}

TEST(ToolRouter, AllowedNamesAndResourceTools) {
  ToolRegistryPlan plan = small_plan();
  const ToolRouter router(plan);
  // The set is wider than visible_tools. "workflow" passes although the plan does not list it as
  // visible, "mcp__srv__slow" passes although it is deferred, and the resource templates tool
  // passes because the plan has MCP tools.
  for (std::string_view name : {"Read", "Operate", "workflow", "Write", "mcp__srv__echo", "mcp__srv__slow",
                                "list_mcp_resource_templates"}) {
    EXPECT_TRUE(router.is_allowed_tool_name(name)) << name;
  }
  // The pack's own tools and other names are not offered by themselves.
  for (std::string_view name : {"shell", "bash", "editor", "tool_search", "mcp__srv__other", "Shell", "resource",
                                "Search", "List", "Vantor", " Read"}) {
    // There is no trimming or case folding at this point: " Read" fails where "Read" passes.
    // "resource" fails even though a Read runs on it, because otherwise a model that was only
    // given Read could reach the write actions of that tool.
    EXPECT_FALSE(router.is_allowed_tool_name(name)) << name;
  }
  EXPECT_EQ(router.prepare_mcp_resource_tool("list_mcp_resources"), McpResourceToolKind::list_resources);
  EXPECT_EQ(router.prepare_mcp_resource_tool("list_mcp_resource_templates"), McpResourceToolKind::list_resource_templates);
  // A leading blank is enough for the name not to match, and the result is then empty.
  EXPECT_FALSE(router.prepare_mcp_resource_tool(" list_mcp_resources"));

  // The two tool lists and the namespaces are emptied together, so this does not tell which of
  // them the resource tools depend on. Without any MCP server they are gone in all three ways of
  // asking: the kind lookup, the allowed names and prepare.
  plan.direct_mcp_tools.clear();
  plan.deferred_mcp_tools.clear();
  plan.mcp_namespaces.clear();
  const ToolRouter without_mcp(plan);
  EXPECT_FALSE(without_mcp.prepare_mcp_resource_tool("read_mcp_resource"));
  EXPECT_FALSE(without_mcp.is_allowed_tool_name("read_mcp_resource"));
  EXPECT_EQ(Json::parse(refusal(without_mcp, "read_mcp_resource", Json::object()))["error"]["code"],
            "TOOL_NOT_AVAILABLE");
}

TEST(ToolRouter, ErrorsAddTheFingerprintToObjectDetailsOnly) {
  const ToolRegistryPlan plan = small_plan();
  const ToolRouter router(plan);
  // An older fingerprint in the details is overwritten, so an envelope carries that of the plan
  // the router holds.
  EXPECT_EQ(router.error("X", "m", false, Json{{"toolPlanFingerprint", "old"}}).details,
            Json({{"toolPlanFingerprint", "00112233aabbccdd"}}));
  // An array has no place for a named member and stays as it is.
  EXPECT_EQ(router.error("X", "m", false, Json::array()).details, Json::array());
  // Missing details are not created just to hold the fingerprint. The keys "details", "tool" and
  // "action" are left out altogether instead of being written as null.
  EXPECT_EQ(router.error("X", "m", true, std::nullopt).to_json_string(std::nullopt, std::nullopt),
            "{\n  \"error\": {\n    \"code\": \"X\",\n    \"message\": \"m\",\n    \"retryable\": true\n  },\n"
            "  \"ok\": false\n}");
}

TEST(ToolRouter, RealPlanOfTeamMode) {
  // The plan comes from the shared helper with null metadata, so this checks that the catalog and
  // the router agree, which small_plan cannot show.
  const ToolRegistryPlan plan = test::plan_for("team", Json());
  const ToolRouter router(plan);
  // "command" is an ordinary argument of shell; the legacy refusal seen above concerns workflow.
  EXPECT_TRUE(router.prepare("shell", Json{{"command", "ls"}}));
  EXPECT_TRUE(router.prepare("tool_search", Json{{"query", "memory"}}));
  EXPECT_TRUE(router.prepare("Operate", Json{{"resource", "memory"}, {"operation", "list"}}));
  // The operation is mapped, not just joined to the resource: "create" on memory becomes
  // memory.add, and the envelope reports that resolved name.
  const Json deferred = Json::parse(refusal(router, "Operate", Json{{"resource", "memory"}, {"operation", "create"}}));
  EXPECT_EQ(deferred["error"]["code"], "ACTION_DEFERRED");
  EXPECT_EQ(deferred["action"], "memory.add");
  // A model must not approve its own escalation. The answer is "not available" and not "deferred",
  // because a deferred answer would point the model to tool_search as a way to get at the action.
  const Json escalation =
      Json::parse(refusal(router, "workflow", Json{{"action", "cli_runtime.escalation.approve"}}));
  EXPECT_EQ(escalation["error"]["code"], "ACTION_NOT_AVAILABLE");
}

// The tools offered in the turn are the allow-list: a name the model was not offered is
// refused even when the mode's pack holds the tool it runs on; other names of an offered
// tool, and MCP tools by their own names, still pass.
TEST(ToolRouter, OnlyOfferedToolsRunWhateverTheirName) {
  struct Case {
    std::string_view mode;
    Json metadata;
    std::string_view name;
    Json arguments;
    bool accepted;
  };
  // Narrows the team plan to three file tools. Null metadata, used in other rows, sets no such
  // limit.
  const Json reading = {{"allowedTools", {"Read", "List", "Search"}}};
  const Json editor = {{"agentProfile", "manuscript-editor"}};
  // Read runs on resource, yet resource itself with workspace.write is refused under the reading
  // list, and so is bash. Without that list, team mode accepts both "bash" and "Bash" as names for
  // an offered tool. "editor" shows the effect of the mode alone: refused for team, accepted for
  // video-editor with the same arguments.
  const Case cases[] = {
      {"team", reading, "Read", Json{{"path", "a.md"}}, true},
      {"team", reading, "resource", Json{{"action", "workspace.write"}, {"path", "a.md"}}, false},
      {"team", reading, "workflow", Json{{"action", "memory.search"}}, false},
      {"team", reading, "Write", Json{{"path", "a.md"}, {"content", "x"}}, false},
      {"team", reading, "bash", Json{{"command", "ls"}}, false},
      {"manuscript-editor", editor, "workflow", Json{{"action", "manuscripts.list"}}, false},
      {"manuscript-editor", editor, "Operate", Json{{"resource", "manuscripts"}, {"operation", "list"}}, false},
      {"wander", Json(), "resource", Json{{"action", "workspace.write"}, {"path", "a.md"}}, false},
      {"wander", Json(), "List", Json{{"path", "."}}, true},
      {"team", Json(), "bash", Json{{"command", "ls"}}, true},
      {"team", Json(), "Bash", Json{{"command", "ls"}}, true},
      {"team", Json(), "workflow", Json{{"action", "memory.search"}, {"payload", {{"query", "q"}}}}, true},
      {"team", Json(), "editor", Json{{"action", "script_read"}}, false},
      {"video-editor", Json(), "editor", Json{{"action", "script_read"}}, true},
  };
  for (const Case& c : cases) {
    const ToolRegistryPlan plan = test::plan_for(c.mode, c.metadata);
    // The router is a temporary that is gone after this statement, while the result is still read
    // below. What is read from a prepared call or an error must therefore not refer back into its
    // router; the plan lives until the end of the pass.
    const Result<PreparedToolCall> prepared = ToolRouter(plan).prepare(c.name, c.arguments);
    EXPECT_EQ(prepared.has_value(), c.accepted) << c.mode << " " << c.name << " "
                                                << (prepared ? prepared->tool_name : prepared.error());
    // Only expected refusals are looked at here, as a wrong outcome is already reported above.
    // Their code must be the one for an unknown tool: a deferred action or an input error would
    // mean that the name had passed the allow-list and was stopped by a later check.
    if (!prepared && !c.accepted) {
      const std::string code = Json::parse(prepared.error().message())["error"]["code"];
      EXPECT_TRUE(code == "TOOL_NOT_AVAILABLE") << c.mode << " " << c.name << " " << code;
    }
  }

  // A model's own translation record never stands in for a Write.
  const ToolRegistryPlan team = test::plan_for("team", Json());
  // The "__compat" member imitates what a translated Write might carry, with the tool name and the
  // target filled in. The router gives it no weight, so the call is treated like any direct use of
  // a deferred action.
  const Json forged = Json::parse(refusal(
      ToolRouter(team), "workflow",
      Json{{"action", "manuscripts.writeCurrent"},
           {"__compat", {{"legacyToolName", "Write"}, {"legacyCommand", "manuscripts://current"}}}}));
  EXPECT_EQ(forged["error"]["code"], "ACTION_DEFERRED");
}

}  // namespace
}  // namespace vantor::tools::router

namespace vantor::tools::router {
namespace {

// A structured action's input is checked against its schema as the workflow executor
// will see it (a payload given as JSON text read, flat members folded in); the refusal
// names each failing place under what the model wrote ("payload" or Operate's "input").
TEST(ToolRouter, ActionInputIsCheckedAgainstItsSchema) {
  struct Case {
    std::string_view name;
    Json arguments;
    Json errors;  // null: accepted
  };
  // A query beside the action and one inside the payload are equally good. The query 7 fails by
  // type and is reported as payload.query. A payload sent as JSON text is read first, so its extra
  // member is still found and is reported under payload. The same schema reached through Operate
  // reports input.query, because that is the place the model has to correct.
  const Case cases[] = {
      {"workflow", Json{{"action", "memory.search"}, {"payload", {{"query", "q"}}}}, Json()},
      {"workflow", Json{{"action", "memory.search"}, {"query", "q"}}, Json()},
      {"workflow", Json{{"action", "memory.search"}, {"payload", {{"query", 7}}}},
       Json::array({{{"field", "payload.query"}, {"reason", "expected string, got integer"}}})},
      {"workflow", Json{{"action", "memory.search"}, {"payload", R"({"query":"q","everything":true})"}},
       Json::array({{{"field", "payload.everything"}, {"reason", "is not an accepted field (accepted: includeArchived, limit, "
                                                                 "memoryTypes, projectId, query, scope, scopes, sessionId)"}}})},
      {"Operate", Json{{"resource", "memory"}, {"operation", "search"}, {"input", Json::object()}},
       Json::array({{{"field", "input.query"}, {"reason", "is required"}}})},
  };
  const ToolRegistryPlan plan = small_plan();
  for (const Case& c : cases) {
    const Result<PreparedToolCall> prepared = ToolRouter(plan).prepare(c.name, c.arguments);
    // Acceptance must agree with the table before the result is used. ASSERT leaves the whole
    // test, so the rows after a mismatch do not run.
    ASSERT_EQ(prepared.has_value(), c.errors.is_null()) << c.arguments.dump() << " "
                                                        << (prepared ? std::string() : std::string(prepared.error().message()));
    if (prepared) continue;
    const Json envelope = Json::parse(prepared.error().message());
    EXPECT_EQ(envelope["error"]["code"], "INVALID_ACTION_INPUT");
    // The action is named in its resolved form, also for the row that came in through Operate as a
    // resource and an operation.
    EXPECT_EQ(envelope["action"], "memory.search");
    EXPECT_EQ(envelope["error"]["details"]["errors"], c.errors) << envelope.dump();
  }
}

TEST(ToolRouter, EditorAndResourceInputIsCheckedAgainstTheirActionSchemas) {
  ToolRegistryPlan plan = small_plan();
  // With small_plan as it stands, "editor" is turned away as an unavailable tool. The mode and the
  // larger set of internal tools let it through to the schema check, though the visible tools are
  // still Read, Write and Operate.
  plan.runtime_mode = "video-editor";
  plan.internal_tools = {"shell", "resource", "workflow", "editor"};
  struct Case {
    std::string_view name;
    Json arguments;
    std::string_view tool_and_action;  // empty: accepted
    Json errors;
  };
  const Case cases[] = {
      {"editor", Json{{"action", "export"}, {"payload", {{"renderMode", "draft"}, {"filePath", "a"}}}}, "editor export",
       Json::array({{{"field", "payload.renderMode"}, {"reason", "must be one of [\"full\"]"}}})},
      {"editor", Json{{"action", "script_update"}, {"content", "x"}, {"workflow", "script_update"}}, "", Json()},
      // Hidden legacy actions and actions without a table row pass to the tool.
      {"editor", Json{{"action", "clip-add"}, {"assetId", "a1"}}, "", Json()},
      {"editor", Json{{"action", "panel_read"}, {"anything", 1}}, "", Json()},
      // The file tools: only what reaches the action's own fields, nothing required.
      {"Write", Json{{"path", "editor://current/script"}, {"content", "x"}, {"source", "robot"}}, "editor script_update",
       Json::array({{{"field", "arguments.source"}, {"reason", "must be one of [\"user\",\"ai\",\"system\"]"}}})},
      {"Read", Json{{"path", "editor://current/script"}, {"limit", 5}}, "", Json()},
      {"Read", Json{{"path", "knowledge://a.md"}, {"offset", -1}}, "resource knowledge.read",
       Json::array({{{"field", "arguments.offset"}, {"reason", "must be at least 0, got -1"}}})},
      {"Read", Json{{"path", "workspace://"}}, "", Json()},
  };
  for (const Case& c : cases) {
    const Result<PreparedToolCall> prepared = ToolRouter(plan).prepare(c.name, c.arguments);
    ASSERT_EQ(prepared.has_value(), c.tool_and_action.empty())
        << c.arguments.dump() << " " << (prepared ? std::string() : std::string(prepared.error().message()));
    if (prepared) continue;
    const Json envelope = Json::parse(prepared.error().message());
    EXPECT_EQ(envelope["error"]["code"], "INVALID_ACTION_INPUT");
    // The envelope names the internal tool and action the call was translated to, so a refused
    // Read appears as "resource knowledge.read". A missing key is read as an empty string and
    // shows up as a mismatch instead of an exception.
    EXPECT_EQ(envelope.value("tool", "") + " " + envelope.value("action", ""), c.tool_and_action);
    EXPECT_EQ(envelope["error"]["details"]["errors"], c.errors) << envelope.dump();
  }
}

}  // namespace
}  // namespace vantor::tools::router
