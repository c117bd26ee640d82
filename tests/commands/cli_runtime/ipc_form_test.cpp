/*
 * Checks the translation between the front end's JSON and the typed records, in both directions.
 * On the way in, hyphenated scope words become the underscore form and the result is read into a
 * request record. On the way out, certain values are rewritten to front-end words depending on the
 * key they stand under. The last test runs a table of payloads through the reader for eight
 * request types and compares either the record, shown as a short line, or the error text.
 */
#include "commands/cli_runtime/ipc_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runtime/types/request_records.h"

namespace vantor::commands::cli_runtime {
namespace ipc_form_test {

namespace types = vantor::cli_runtime::types;

TEST(CliRuntimeIpcForm, PayloadScopesAreReadInEitherForm) {
  const Json payload = Json::parse(R"({
    "scope": "task-ephemeral",
    "nested": {"preferredScope": "workspace-local", "name": "a-b"},
    "list": [{"scope": "app-global"}, "x-y"],
    "other": "keep-me",
    "count": 3
  })");
  // The first argument is the key the value stands under; a whole payload has none. As the walk
  // goes down, each object member supplies its own key, which is what decides whether a text is
  // rewritten.
  const Json rewritten = normalize_cli_runtime_input_with_key(std::nullopt, payload);
  EXPECT_EQ(rewritten["scope"], "task_ephemeral");
  EXPECT_EQ(rewritten["nested"]["preferredScope"], "workspace_local");
  // The value has a hyphen like a scope word, but "name" is not a scope key, so it must survive.
  // Rewriting every hyphenated text would damage names and ids.
  EXPECT_EQ(rewritten["nested"]["name"], "a-b");
  // An object inside an array supplies keys again, so its "scope" is rewritten although the text
  // next to it in the same array is not.
  EXPECT_EQ(rewritten["list"][0]["scope"], "app_global");
  EXPECT_EQ(rewritten["list"][1], "x-y");
  EXPECT_EQ(rewritten["other"], "keep-me");
  EXPECT_EQ(rewritten["count"], 3);

  // Texts inside an array under "scope" have no key of their own and stay as they are.
  const Json listed = Json::parse(R"({"scope": ["app-global"]})");
  EXPECT_EQ(normalize_cli_runtime_input_with_key(std::nullopt, listed), listed);
  // A bare text has no key at the top level.
  EXPECT_EQ(normalize_cli_runtime_input_with_key(std::nullopt, Json("task-ephemeral")), Json("task-ephemeral"));
  // With the key passed in, the same bare text is rewritten, so the key and not the nesting depth
  // makes the difference.
  EXPECT_EQ(normalize_cli_runtime_input_with_key("scope", Json("task-ephemeral")), Json("task_ephemeral"));

  // The reader gets the original hyphenated payload and does the rewriting itself, so callers need
  // not normalize first. Members unknown to the request, such as "count", do not stop it.
  auto request = read_cli_runtime_request<types::CliCreateEnvironmentRequest>(payload);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->scope, types::CliEnvironmentScope::task_ephemeral);
}

TEST(CliRuntimeIpcForm, AnswersShowTheFrontEndWords) {
  const Json answer = Json::parse(R"({
    "status": "awaiting_escalation",
    "verificationStatus": "not_run",
    "execution": {"status": "host_compatible", "executionMode": "host_compatible"},
    "tools": [{"source": "app_managed", "health": "needs_repair", "resolvedFrom": "host_shell_path",
               "installMethod": "manual_x", "metadata": {"scope": "workspace_local"}}],
    "escalation": {"reason": "network_access", "status": "pending"},
    "scope": ["app_global"],
    "plain": "a_b"
  })");
  const Json shown = normalize_cli_runtime_output_with_key(std::nullopt, answer);
  EXPECT_EQ(shown["status"], "waiting-approval");
  EXPECT_EQ(shown["verificationStatus"], "not-run");
  // The key selects the rewriting: "host_compatible" gets a hyphen under "status" but keeps its
  // underscore under "executionMode" on the next line.
  EXPECT_EQ(shown["execution"]["status"], "host-compatible");
  EXPECT_EQ(shown["execution"]["executionMode"], "host_compatible");
  EXPECT_EQ(shown["tools"][0]["source"], "app-managed");
  EXPECT_EQ(shown["tools"][0]["health"], "needs-repair");
  // Within one tool, source and health change while resolvedFrom and installMethod keep their
  // underscores, so the front end meets both spellings in the same object.
  EXPECT_EQ(shown["tools"][0]["resolvedFrom"], "host_shell_path");
  EXPECT_EQ(shown["tools"][0]["installMethod"], "manual_x");
  EXPECT_EQ(shown["tools"][0]["metadata"]["scope"], "workspace-local");
  EXPECT_EQ(shown["escalation"]["reason"], "network_access");
  // As on the way in, a text in an array has no key of its own, even when the array stands under
  // "scope".
  EXPECT_EQ(shown["scope"][0], "app_global");
  EXPECT_EQ(shown["plain"], "a_b");
  // A second pass changes nothing, and a bare text is never rewritten.
  EXPECT_EQ(normalize_cli_runtime_output_with_key(std::nullopt, shown), shown);
  EXPECT_EQ(normalize_cli_runtime_output_with_key(std::nullopt, Json("awaiting_escalation")),
            Json("awaiting_escalation"));
}

TEST(CliRuntimeIpcForm, ExecutionStatusLabels) {
  using S = types::CliExecutionStatus;
  // Only awaiting_escalation has a label that differs from its own name.
  const std::vector<std::pair<S, std::string>> labels{{S::pending, "pending"},     {S::awaiting_escalation, "waiting-approval"},
                                                      {S::running, "running"},     {S::completed, "completed"},
                                                      {S::failed, "failed"},       {S::cancelled, "cancelled"}};
  for (const auto& [status, label] : labels) EXPECT_EQ(cli_runtime_execution_status_label(status), label);
}

// One payload read as one request record; `expected` is the reader's error text, or
// the record shown in a line when it reads.
struct IpcReadCase {
  std::string name;
  // Hides the request type behind one signature, so that readers for different records can stand
  // in the same table.
  std::function<Result<std::string>(const Json&)> read;
  std::string payload;
  // Left empty for the two unknown-variant cases, which the loop checks by prefix instead.
  std::string expected;
};

// Request cannot be deduced from a lambda, so callers name it. The show function is captured by
// value because the returned reader outlives this call.
template <class Request>
std::function<Result<std::string>(const Json&)> ipc_reader(std::function<std::string(const Request&)> show) {
  return [show](const Json& payload) -> Result<std::string> {
    auto request = read_cli_runtime_request<Request>(payload);
    if (!request) return fail(std::move(request.error()));
    return show(*request);
  };
}

std::string ipc_show_opt(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

TEST(CliRuntimeIpcForm, RequestRecordsAnswerTheReaderTexts) {
  auto discover = ipc_reader<types::CliDiscoverRequest>([](const types::CliDiscoverRequest& r) {
    return ipc_show_opt(r.query) + "|" + (r.limit ? std::to_string(*r.limit) : "<none>") + "|" +
           ipc_show_opt(r.session_id);
  });
  // Shows the number of rules and not their content, so "|0" stands for an empty id and no rules.
  auto verify = ipc_reader<types::CliVerifyExecutionRequest>([](const types::CliVerifyExecutionRequest& r) {
    return r.execution_id + "|" + std::to_string(r.rules.size());
  });
  // The scope is plain text here, not an enum, so any word is accepted. It still stands under a
  // scope key, which is why "for-ever" is read as "for_ever".
  auto approve = ipc_reader<types::CliApproveEscalationRequest>(
      [](const types::CliApproveEscalationRequest& r) { return r.escalation_id + "|" + r.scope; });
  auto deny = ipc_reader<types::CliDenyEscalationRequest>(
      [](const types::CliDenyEscalationRequest& r) { return r.escalation_id + "|" + ipc_show_opt(r.reason); });
  auto create = ipc_reader<types::CliCreateEnvironmentRequest>([](const types::CliCreateEnvironmentRequest& r) {
    return std::string(types::as_str(r.scope)) + "|" + ipc_show_opt(r.task_id);
  });
  auto detect = ipc_reader<types::CliDetectRequest>(
      [](const types::CliDetectRequest& r) { return std::to_string(r.commands.size()) + "|" + ipc_show_opt(r.session_id); });
  // The brackets make surrounding spaces visible: " git " shows as "[ git ]", proving that the
  // reader does not trim the command.
  auto diagnose = ipc_reader<types::CliDiagnoseRequest>([](const types::CliDiagnoseRequest& r) {
    return "[" + r.command + "]|" + (r.execution_mode ? std::string(types::as_str(*r.execution_mode)) : "<none>");
  });
  // A comma follows each word, so ["ls", "-l"] shows as "ls,-l," and an empty argv as nothing.
  auto execute = ipc_reader<types::CliExecuteRequest>([](const types::CliExecuteRequest& r) {
    std::string argv;
    for (const auto& word : r.argv) argv += word + ",";
    return argv + "|" + (r.use_pty ? "pty" : "fg") + "|" + std::to_string(r.env.size());
  });
  auto install = ipc_reader<types::CliInstallRequest>([](const types::CliInstallRequest& r) {
    return std::string(types::as_str(r.install_method)) + "|" + r.package;
  });

  // Null is accepted for optional members and refused for the others, even where leaving the key
  // out gives a default. An array fills the members by position: in the execute case argv is
  // seventh and usePty ninth. A short array leaves the rest at their defaults, while one that is
  // too long is an error. When two members are bad, the first key in byte order is reported, so
  // "executionId" comes before "rules".
  const std::vector<IpcReadCase> cases{
      {"empty discover", discover, "{}", "<none>|<none>|<none>"},
      {"discover null payload", discover, "null", "invalid type: null, expected struct CliDiscoverRequest"},
      {"discover null limit", discover, R"({"limit": null, "query": "gi"})", "gi|<none>|<none>"},
      {"discover negative limit", discover, R"({"limit": -1})", "invalid value: integer `-1`, expected u64"},
      {"discover fraction limit", discover, R"({"limit": 2.5})", "invalid type: floating point `2.5`, expected u64"},
      {"discover text limit", discover, R"({"limit": "5"})", "invalid type: string \"5\", expected u64"},
      {"discover snake case ignored", discover, R"({"session_id": "s"})", "<none>|<none>|<none>"},
      {"discover camel case wins", discover, R"({"session_id": "s", "sessionId": "t"})", "<none>|<none>|t"},
      // Members are examined in byte order of their keys: "limit" before "query".
      {"discover first bad key", discover, R"({"query": 1, "limit": -2})", "invalid value: integer `-2`, expected u64"},
      {"verify empty", verify, "{}", "|0"},
      {"verify id only array", verify, R"(["cli-exec-1"])", "cli-exec-1|0"},
      {"verify long array", verify, R"(["cli-exec-1", [], 3])", "invalid length 3, expected fewer elements in array"},
      {"verify null rules", verify, R"({"rules": null})", "invalid type: null, expected a sequence"},
      {"verify id before rules", verify, R"({"rules": 1, "executionId": 2})",
       "invalid type: integer `2`, expected a string"},
      {"verify unknown rule", verify, R"({"rules": [{"type": "nope"}]})", ""},
      {"approve scope null", approve, R"({"escalationId": "e", "scope": null})", "invalid type: null, expected a string"},
      {"approve scope kept as text", approve, R"({"escalationId": "e", "scope": "for-ever"})", "e|for_ever"},
      {"deny null reason", deny, R"({"escalationId": "e", "reason": null})", "e|<none>"},
      {"deny empty reason", deny, R"({"escalationId": "e", "reason": ""})", "e|"},
      {"create absent scope", create, "{}", "app_global|<none>"},
      {"create hyphen scope", create, R"({"scope": "task-ephemeral", "taskId": "t"})", "task_ephemeral|t"},
      {"create null scope", create, R"({"scope": null})", "invalid type: null, expected string or map"},
      {"create unknown scope", create, R"({"scope": "galaxy"})", ""},
      {"detect number payload", detect, "5", "invalid type: integer `5`, expected struct CliDetectRequest"},
      {"detect bad command", detect, R"({"commands": ["git", 1]})", "invalid type: integer `1`, expected a string"},
      {"diagnose untrimmed command", diagnose, R"({"command": " git ", "executionMode": "managed"})", "[ git ]|managed"},
      {"diagnose mode null", diagnose, R"({"executionMode": null})", "[]|<none>"},
      {"execute text payload", execute, R"("ls")", "invalid type: string \"ls\", expected struct CliExecuteRequest"},
      {"execute array form", execute, R"([null, null, null, null, null, null, ["ls", "-l"], null, true])", "ls,-l,|pty|0"},
      {"execute null argv", execute, R"({"argv": null})", "invalid type: null, expected a sequence"},
      {"execute null usePty", execute, R"({"usePty": null})", "invalid type: null, expected a boolean"},
      {"execute null env", execute, R"({"env": null})", "invalid type: null, expected a map"},
      {"execute env number", execute, R"({"env": {"A": 1}})", "invalid type: integer `1`, expected a string"},
      {"install absent method", install, "{}", "manual|"},
      {"install null spec", install, R"({"spec": null})", "invalid type: null, expected a string"},
      {"install null method", install, R"({"installMethod": null})", "invalid type: null, expected string or map"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto result = item.read(Json::parse(item.payload));
    // For these two just the start of the message is compared, and the continue keeps them away
    // from the exact comparison with their empty expected text.
    if (item.name == "verify unknown rule" || item.name == "create unknown scope") {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message().starts_with("unknown variant ")) << result.error();
      continue;
    }
    // Both outcomes are compared with the same expected text, so a payload that reads when it
    // should fail shows up as a mismatch between its record line and the error text.
    if (result) {
      EXPECT_EQ(*result, item.expected);
    } else {
      EXPECT_EQ(result.error().message(), item.expected);
    }
  }
}

}  // namespace ipc_form_test
}  // namespace vantor::commands::cli_runtime
