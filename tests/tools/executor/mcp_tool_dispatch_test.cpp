#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "mcp/manager.h"
#include "mcp/mcp_test_support.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/approval_slot.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/executor/executor_test_support.h"
#include "tools/executor/interactive_tool_executor.h"

namespace vantor::tools::executor {
namespace {

namespace approvals = runtime::approval_runtime;
using runtime_records::McpServerRecord;

// The stub MCP server: "echo" (read-only), "Remove-File" (destructive), "hang".
McpServerRecord stub_mcp_record(Json settings = Json()) {
  return mcp::test_support::stub_server_record("srv", "normal", {}, std::move(settings));
}

class McpToolDispatchTest : public ::testing::Test {
 protected:
  McpToolDispatchTest() : state(home.root() / "vantor-state.json", executor_test::store_with_session()) {}

  InteractiveToolExecutor executor(std::optional<std::string_view> session = "s1",
                                   std::optional<std::string_view> call = "call-1") {
    return InteractiveToolExecutor{events, state, "team", session, call};
  }

  void set_servers(std::vector<McpServerRecord> servers) {
    ASSERT_TRUE(persistence::with_store_mut(
        state, [&](store::AppStore& store) { store.mcp_servers = std::move(servers); }));
  }

  // A call bound to a tool of the stub server, as the router would hand it over.
  static router::PreparedToolCall stub_call(std::string raw_tool, Json arguments,
                                            bool destructive = false) {
    mcp::McpToolInfo tool;
    tool.server_id = "srv";
    tool.server_name = "srv server";
    tool.raw_tool_name = raw_tool;
    tool.name = "mcp__srv__" + raw_tool;
    tool.destructive_hint = destructive;
    tool.deferred = false;
    return router::PreparedToolCall{tool.name, std::move(arguments), tool, std::nullopt, "fp"};
  }

  Result<Json> dispatch(const router::PreparedToolCall& call,
                        std::optional<std::string_view> call_id = "call-1",
                        std::optional<std::string_view> session = "s1") {
    auto outcome = executor(session, call_id).dispatch_mcp_tool(call);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : fail(std::string("not taken"));
  }

  void confirm(std::string_view approval_id, bool yes = true) {
    auto resolved = approvals::resolve_runtime_approval_by_approval_id(state, approval_id, yes);
    ASSERT_TRUE(resolved && *resolved) << approval_id;
  }

  std::vector<std::string> transcript_summaries() {
    auto records = persistence::with_store(state, [](const store::AppStore& store) {
      std::vector<std::string> summaries;
      for (const auto& record : store.session_transcript_records) summaries.push_back(record.content);
      return summaries;
    });
    return records.value_or(std::vector<std::string>{});
  }

  testing::TempHome home;
  testing::EventRecorder events;
  AppState state;
};

// The approval error is the compact envelope around the stored approval record.
Json approval_envelope(const Result<Json>& outcome) {
  EXPECT_FALSE(outcome);
  if (outcome) return Json();
  auto envelope = parse_json(outcome.error().message());
  EXPECT_TRUE(envelope) << outcome.error();
  if (!envelope) return Json();
  EXPECT_EQ(dump_compact(*envelope), outcome.error().message());
  EXPECT_EQ((*envelope)["error"]["code"], "MCP_APPROVAL_REQUIRED");
  EXPECT_EQ((*envelope)["error"]["message"], "MCP tool call requires approval before execution");
  EXPECT_EQ((*envelope)["error"]["retryable"], true);
  EXPECT_EQ((*envelope)["ok"], false);
  return *envelope;
}

TEST_F(McpToolDispatchTest, AConfirmationRunsTheSameCallOnceAndNothingElse) {
  set_servers({stub_mcp_record(Json{{"approvalMode", "always"}})});
  const auto echo = stub_call("echo", Json{{"text", "hi"}});

  const Json first = approval_envelope(dispatch(echo));
  const Json& approval = first["error"]["approval"];
  EXPECT_EQ(first["tool"], "mcp__srv__echo");
  EXPECT_EQ(approval["approvalId"], "mcp:srv:echo:call-1");
  EXPECT_EQ(approval["sourceKey"], "mcp:srv:echo:call-1");
  EXPECT_EQ(approval["sourceKind"], "mcp_tool");
  EXPECT_EQ(approval["status"], "pending");
  EXPECT_EQ(approval["sessionId"], "s1");
  EXPECT_EQ(approval["callId"], "call-1");
  EXPECT_EQ(approval["details"]["title"], "调用 MCP 工具 echo");
  EXPECT_EQ(approval["details"]["description"], "mcp__srv__echo 将调用 MCP server srv server 的工具 echo");
  EXPECT_EQ(approval["details"]["impact"], "该 MCP server 策略要求调用前确认。");
  EXPECT_EQ(approval["metadata"]["approvalMode"], "always");
  EXPECT_EQ(approval["metadata"]["argumentsDigest"],
            approvals::runtime_approval_arguments_digest(Json{{"text", "hi"}}));

  auto asked = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-approval-required");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["sessionId"], "s1");
  EXPECT_EQ(asked[0]["payload"]["approval"], approval);
  EXPECT_EQ(asked[0]["payload"]["toolName"], "mcp__srv__echo");
  EXPECT_TRUE(executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-start").empty());

  // Confirmed: exactly one run of exactly these arguments.
  confirm("mcp:srv:echo:call-1");
  auto ran = dispatch(echo);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["response"]["result"]["content"][0]["text"], "hi");
  EXPECT_EQ((*ran)["toolName"], "mcp__srv__echo");
  approval_envelope(dispatch(echo));

  // A yes for these arguments does not cover others, nor another tool with the same id.
  confirm("mcp:srv:echo:call-1");
  approval_envelope(dispatch(stub_call("echo", Json{{"text", "rm -rf"}})));
  approval_envelope(dispatch(stub_call("hang", Json{{"text", "hi"}})));
  // A rejection withdraws the yes.
  confirm("mcp:srv:echo:call-1", false);
  approval_envelope(dispatch(echo));

  const auto summaries = transcript_summaries();
  ASSERT_GE(summaries.size(), 4u);
  EXPECT_EQ(summaries[0], "mcp__srv__echo blocked_or_failed mcp.tool.approval_required");
  EXPECT_EQ(summaries[1], "mcp__srv__echo ok mcp.tool.start");
  EXPECT_EQ(summaries[2], "mcp__srv__echo ok mcp.tool.end");
  EXPECT_EQ(summaries[3], "mcp__srv__echo blocked_or_failed mcp.tool.approval_required");
}

TEST_F(McpToolDispatchTest, ACallWithoutProviderIdGetsAFreshIdEachTime) {
  set_servers({stub_mcp_record(Json{{"approvalMode", "always"}})});
  const auto echo = stub_call("echo", Json{{"text", "hi"}});
  const Json first = approval_envelope(dispatch(echo, std::nullopt, std::nullopt));
  const std::string first_id = first["error"]["approval"]["approvalId"];
  ASSERT_TRUE(first_id.starts_with("mcp:srv:echo:mcp-call-")) << first_id;
  EXPECT_EQ(first["error"]["approval"]["sessionId"], nullptr);

  confirm(first_id);
  const Json second = approval_envelope(dispatch(echo, std::nullopt, std::nullopt));
  EXPECT_NE(second["error"]["approval"]["approvalId"], first_id);

  auto asked = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-approval-required");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ("mcp:srv:echo:" + asked[0]["payload"]["callId"].get<std::string>(), first_id);
  EXPECT_EQ(asked[0]["sessionId"], nullptr);
  EXPECT_TRUE(transcript_summaries().empty());  // no session, no markers
}

TEST_F(McpToolDispatchTest, PolicyDecidesWhoAsksAndServerChecksFollowTheStart) {
  struct Case {
    const char* label;
    Json settings;
    bool enabled;
    std::string tool;
    bool destructive;
    std::string outcome;  // "ran", "approval" or the error text
  };
  const Case cases[] = {
      {"destructive asks", Json(), true, "Remove-File", true, "approval"},
      {"read-only runs", Json(), true, "echo", false, "ran"},
      // The server's own error answer is still an answer: the call ran.
      {"never skips", Json{{"approvalMode", "never"}}, true, "Remove-File", true, "ran"},
      {"per-tool always", Json{{"approvalMode", "never"}, {"perTool", {{"ECHO", "always"}}}}, true,
       "echo", false, "approval"},
      {"disallowed asks", Json{{"approvalMode", "never"}, {"disabledTools", {"echo"}}}, true, "echo",
       false, "approval"},
      {"disabled record", Json{{"approvalMode", "never"}}, false, "echo", false,
       "MCP server `srv server` is disabled"},
  };
  for (const Case& c : cases) {
    events.clear();
    McpServerRecord record = stub_mcp_record(c.settings);
    record.enabled = c.enabled;
    set_servers({record});
    auto outcome = dispatch(stub_call(c.tool, Json{{"text", "x"}}, c.destructive));
    const auto starts = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-start");
    const auto ends = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-end");
    if (c.outcome == "ran") {
      EXPECT_TRUE(outcome) << c.label << ": " << outcome.error();
    } else if (c.outcome == "approval") {
      const Json envelope = approval_envelope(outcome);
      EXPECT_TRUE(starts.empty()) << c.label;
      if (c.destructive) {
        EXPECT_EQ(envelope["error"]["approval"]["details"]["impact"],
                  "该 MCP 工具未声明为只读或无破坏性，可能修改外部系统或本地数据。");
      }
      continue;
    } else {
      ASSERT_FALSE(outcome) << c.label;
      EXPECT_EQ(outcome.error().message(), c.outcome) << c.label;
      ASSERT_EQ(ends.size(), 1u) << c.label;
      EXPECT_EQ(ends[0]["payload"]["error"], c.outcome) << c.label;
      EXPECT_EQ(ends[0]["payload"]["success"], false) << c.label;
    }
    EXPECT_EQ(starts.size(), 1u) << c.label;
  }

  // A disallowed tool, once confirmed, starts and is then refused by the policy.
  events.clear();
  set_servers({stub_mcp_record(Json{{"approvalMode", "never"}, {"disabledTools", {"echo"}}})});
  confirm("mcp:srv:echo:call-1");
  auto refused = dispatch(stub_call("echo", Json{{"text", "x"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "MCP tool `echo` is disabled by server policy");
  EXPECT_EQ(executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-start").size(), 1u);

  // A damaged approval register: its error, nothing announced or run.
  events.clear();
  set_servers({stub_mcp_record(Json{{"approvalMode", "always"}})});
  EXPECT_THROW(runtime::approval_runtime::approvals_slot(state).with(
                   [](auto&) -> int { throw std::runtime_error("x"); }, "poisoned"),
               std::runtime_error);
  auto poisoned = dispatch(stub_call("echo", Json::object()));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "approval runtime lock 已损坏");
  EXPECT_TRUE(events.events().empty());

  // A server removed since the plan: nothing announced.
  events.clear();
  set_servers({});
  auto missing = dispatch(stub_call("echo", Json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "MCP server `srv` is not configured");
  EXPECT_TRUE(events.events().empty());
}

// The result holds the tool's answer only; the server's limit goes with the start event
// and the session snapshot with the call's marker.
TEST_F(McpToolDispatchTest, ASuccessfulCallReportsServerLimitAndSnapshots) {
  set_servers({stub_mcp_record(Json{{"approvalMode", "never"},
                                    {"toolTimeoutMs", 45000},
                                    {"perTool", {{"echo", {{"toolTimeoutMs", 2000}}}}}})});
  auto ran = dispatch(stub_call("echo", Json{{"text", "hello"}}));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["kind"], "mcp_tool");
  EXPECT_EQ((*ran)["success"], true);
  EXPECT_EQ((*ran)["response"], (Json{{"result", {{"content", {{{"type", "text"}, {"text", "hello"}}}}}}}));
  for (const char* left_out : {"capabilities", "policy", "session", "toolTimeoutMs"}) {
    EXPECT_FALSE(ran->contains(left_out)) << left_out;
  }

  const auto starts = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["payload"],
            (Json{{"callId", "call-1"}, {"rawToolName", "echo"}, {"serverId", "srv"},
                  {"serverName", "srv server"}, {"toolName", "mcp__srv__echo"},
                  {"toolTimeoutMs", 45000}}));
  const auto ends = executor_test::runtime_envelopes_of(events, "runtime:mcp-tool-end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["payload"]["success"], true);

  auto markers = persistence::with_store(state, [](const store::AppStore& store) { return store.session_checkpoints; });
  ASSERT_TRUE(markers);
  ASSERT_EQ(markers->size(), 2u);
  EXPECT_EQ((*markers)[0].payload.value_or(Json())["payload"]["elicitationPausesTimeout"], true);
  EXPECT_EQ((*markers)[1].payload.value_or(Json())["payload"]["session"]["serverId"], "srv");
}

// The page shows a result's structured content as checked only when the tool declares an
// output schema: the session lets no result that breaks it through.
TEST_F(McpToolDispatchTest, AResultSaysWhetherItsStructuredContentWasCheckedAgainstTheToolsSchema) {
  set_servers({mcp::test_support::stub_server_record("srv", "structured", {}, Json{{"approvalMode", "never"}})});
  auto measured = dispatch(stub_call("measure", Json{{"count", 3}}), "call-m");
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ((*measured)["outputSchemaChecked"], true);
  EXPECT_EQ((*measured)["response"]["result"]["structuredContent"], (Json{{"count", 3}}));

  auto echoed = dispatch(stub_call("echo", Json{{"text", "hi"}}), "call-e");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_FALSE(echoed->contains("outputSchemaChecked"));

  auto broken = dispatch(stub_call("measure", Json{{"count", "three"}}), "call-b");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("does not match its output schema"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace vantor::tools::executor
