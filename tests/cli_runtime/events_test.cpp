/*
 * Drives the CLI event functions against a recorder and compares the JSON they send. What is sent
 * arrives as a runtime:event envelope: eventType and the lineage ids for session, task, runtime
 * and parent runtime sit outside, and a payload shaped by the kind of event sits inside. Each emit
 * call gets a new recorder, because the helper that fetches the envelope expects exactly one
 * recorded event. execution_payload is also tested directly, without a recorder.
 */
#include "cli_runtime/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/event_recorder.h"

namespace vantor::cli_runtime::events {
namespace {

using types::CliEscalationReason;
using types::CliEscalationRequestRecord;
using types::CliEscalationStatus;
using types::CliExecutionRecord;

// Leaves the tool id, exit code, finish time and log paths unset and both statuses at their
// defaults. The payload test relies on this for its nulls and its pending and unknown words, so
// filling in more fields here changes what it sees.
CliExecutionRecord cli_events_test_record() {
  CliExecutionRecord record;
  record.id = "cli-exec-1";
  record.session_id = "session-a";
  record.task_id = "task-a";
  record.runtime_id = "runtime-a";
  record.environment_id = "cli-env-app-global";
  record.command = {"ffmpeg", "-i", "in.mp4"};
  record.cwd = "/work";
  record.started_at = 1000;
  return record;
}

// The one envelope the recorder holds.
Json cli_events_test_only(const testing::EventRecorder& recorder) {
  // The first count covers envelopes sent under runtime:event, the second everything recorded.
  // Together they catch both a missing event and an extra one sent under another name. EXPECT is
  // used because ASSERT cannot return from a function that yields a value.
  const auto envelopes = recorder.payloads_of("runtime:event");
  EXPECT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(recorder.events().size(), 1u) << "a CLI event travels only as a runtime event";
  // With nothing recorded, a null value is returned, since calling front on an empty vector is
  // undefined.
  return envelopes.empty() ? Json() : envelopes.front();
}

TEST(CliEvents, ExecutionPayloadKeysAndToolName) {
  CliExecutionRecord record = cli_events_test_record();
  const Json payload = execution_payload(record);
  std::vector<std::string> keys;
  // Object keys come out sorted, so the expected list is alphabetical and not in the order of the
  // record's fields. The full list also fails when a key is added.
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"argv", "artifactPaths", "command", "cwd", "environmentId", "executionId",
                                            "exitCode", "finishedAt", "startedAt", "status", "stderrPath",
                                            "stdoutPath", "toolId", "toolName", "verificationStatus"}));
  // The command is sent under two names, argv and command, and both must hold the same array of
  // arguments.
  EXPECT_EQ(payload["argv"], payload["command"]);
  EXPECT_EQ(payload["argv"], Json({"ffmpeg", "-i", "in.mp4"}));
  EXPECT_EQ(payload["startedAt"], 1000);
  // Unset fields are present with a null value, so a receiver finds the same keys whatever state
  // the execution is in.
  for (const char* absent : {"exitCode", "finishedAt", "toolId", "stdoutPath", "stderrPath"}) {
    EXPECT_TRUE(payload[absent].is_null()) << absent;
  }
  EXPECT_EQ(payload["status"], "pending");
  EXPECT_EQ(payload["verificationStatus"], "unknown");

  struct Case {
    std::optional<std::string> tool_id;
    std::vector<std::string> command;
    std::string tool_name;
  };
  // The tool name is the tool id if one is set, otherwise the first word of the command, otherwise
  // cli. An id that is set but empty still wins: with the command ffmpeg it gives an empty name,
  // not ffmpeg.
  const std::vector<Case> cases{
      {std::nullopt, {"ffmpeg", "-y"}, "ffmpeg"},
      {std::nullopt, {}, "cli"},
      {std::string(), {"ffmpeg"}, ""},
      {std::string("tool-ffmpeg"), {"ffmpeg"}, "tool-ffmpeg"},
  };
  for (const auto& c : cases) {
    // The record is reused across the cases, so both inputs are assigned each time and nothing
    // carries over from the case before.
    record.tool_id = c.tool_id;
    record.command = c.command;
    EXPECT_EQ(execution_payload(record)["toolName"], c.tool_name);
  }
}

TEST(CliEvents, StatusReasonAndLogChunks) {
  const CliExecutionRecord record = cli_events_test_record();
  // A reason made up only of whitespace counts as none and becomes null, as do an empty and a
  // missing one. A reason with visible text is passed on untrimmed, so the spaces around done
  // survive.
  const std::vector<std::pair<std::optional<std::string_view>, Json>> reasons{
      {"  done  ", "  done  "}, {" \t\n", Json()}, {"", Json()}, {std::nullopt, Json()}};
  for (const auto& [reason, expected] : reasons) {
    testing::EventRecorder recorder;
    emit_cli_execution_status(recorder, record, reason);
    const Json envelope = cli_events_test_only(recorder);
    EXPECT_EQ(envelope["eventType"], "runtime:cli-execution-status");
    EXPECT_EQ(envelope["payload"]["reason"], expected);
    // The same text goes out under both reason and summary, so the two keys must agree, including
    // when they are null.
    EXPECT_EQ(envelope["payload"]["summary"], expected);
    // Two more than the 15 keys listed for execution_payload, which leaves room for reason and
    // summary.
    EXPECT_EQ(envelope["payload"].size(), 17u);
    EXPECT_EQ(envelope["sessionId"], "session-a");
    EXPECT_EQ(envelope["taskId"], "task-a");
    EXPECT_EQ(envelope["runtimeId"], "runtime-a");
    EXPECT_TRUE(envelope["parentRuntimeId"].is_null());
  }

  testing::EventRecorder blank;
  // A chunk of nothing but spaces and line breaks sends no event at all, so the recorder must stay
  // empty.
  emit_cli_execution_log(blank, record, "stdout", " \n\r\n  ");
  EXPECT_TRUE(blank.events().empty());
  testing::EventRecorder sent;
  // Blankness decides only whether a chunk is sent. The line breaks around warn stay in the
  // content, so the receiver gets the chunk exactly as it was written.
  emit_cli_execution_log(sent, record, "stderr", "\nwarn\n");
  const Json envelope = cli_events_test_only(sent);
  EXPECT_EQ(envelope["payload"], (Json{{"content", "\nwarn\n"},
                                       {"environmentId", "cli-env-app-global"},
                                       {"executionId", "cli-exec-1"},
                                       {"stream", "stderr"}}));
}

TEST(CliEvents, EscalationRequestedReadsItsMetadata) {
  CliExecutionRecord record = cli_events_test_record();
  // The request below has no task either, so the envelope has no task id to carry and must hold
  // null.
  record.task_id.reset();
  CliEscalationRequestRecord request;
  request.id = "cli-escalation-5";
  request.execution_id = "cli-exec-1";
  request.reason = CliEscalationReason::elevated_privilege;
  request.created_at = 77;

  testing::EventRecorder bare;
  emit_cli_escalation_requested(bare, record, request);
  Json envelope = cli_events_test_only(bare);
  EXPECT_TRUE(envelope["taskId"].is_null());
  // Without metadata, the single texts become null while the two lists become empty arrays, so a
  // receiver can loop over them without a null check. The reason goes out as display text, not as
  // the record's own word elevated_privilege.
  EXPECT_EQ(envelope["payload"], (Json{{"commandPreview", nullptr},
                                       {"createdAt", 77},
                                       {"description", nullptr},
                                       {"escalationId", "cli-escalation-5"},
                                       {"executionId", "cli-exec-1"},
                                       {"permissionSummary", Json::array()},
                                       {"reason", "请求提升权限（sudo/doas）"},
                                       {"reviewDocketId", nullptr},
                                       {"scopeOptions", Json::array()},
                                       {"status", "pending"},
                                       {"title", "CLI 需要额外权限"}}));

  request.reason = CliEscalationReason::network_access;
  // Mixes usable and unusable metadata. A number for the description reads as null, a bare string
  // for the permission summary gives an empty array and is not wrapped in one, and the scope list
  // drops 2 and null but keeps its strings in order.
  request.metadata = Json{{"commandPreview", "curl x"},
                          {"description", 3},
                          {"permissionSummary", "需要网络访问"},
                          {"reviewDocketId", "review-docket-1"},
                          {"scopeOptions", Json({"once", 2, "session", nullptr, "always"})}};
  testing::EventRecorder full;
  emit_cli_escalation_requested(full, record, request);
  envelope = cli_events_test_only(full);
  // Refers into envelope without copying, so envelope must not be assigned again while payload is
  // in use.
  const Json& payload = envelope["payload"];
  EXPECT_EQ(payload["commandPreview"], "curl x");
  EXPECT_TRUE(payload["description"].is_null());
  EXPECT_EQ(payload["permissionSummary"], Json::array());
  EXPECT_EQ(payload["reviewDocketId"], "review-docket-1");
  EXPECT_EQ(payload["scopeOptions"], Json({"once", "session", "always"}));
  EXPECT_EQ(payload["reason"], "需要网络访问");
}

TEST(CliEvents, EscalationResolvedSummaryScopeAndLineage) {
  CliEscalationRequestRecord request;
  request.id = "cli-escalation-5";
  request.execution_id = "cli-exec-1";
  request.session_id = "session-r";
  request.task_id = "task-r";
  // The status is set before the call because the fixed summary text is chosen by it. The loop at
  // the end covers the other two statuses.
  request.status = CliEscalationStatus::denied;
  request.resolved_at = 900;

  // Without the execution: the request's lineage, no runtime id, the status's fixed text.
  testing::EventRecorder alone;
  emit_cli_escalation_resolved(alone, std::nullopt, request);
  Json envelope = cli_events_test_only(alone);
  EXPECT_EQ(envelope["eventType"], "runtime:cli-escalation-resolved");
  EXPECT_EQ(envelope["sessionId"], "session-r");
  EXPECT_EQ(envelope["taskId"], "task-r");
  EXPECT_TRUE(envelope["runtimeId"].is_null());
  EXPECT_TRUE(envelope["parentRuntimeId"].is_null());
  // Comparing the whole payload fails on a missing key as well as on an extra one.
  EXPECT_EQ(envelope["payload"], (Json{{"escalationId", "cli-escalation-5"},
                                       {"executionId", "cli-exec-1"},
                                       {"resolvedAt", 900},
                                       {"scope", nullptr},
                                       {"status", "denied"},
                                       {"summary", "cli escalation denied by user"}}));

  // With an execution lacking a task: its session and runtime, the request's task.
  CliExecutionRecord execution = cli_events_test_record();
  execution.task_id.reset();
  request.status = CliEscalationStatus::approved;
  // A resolution note that is a string replaces the fixed text even when empty, so the summary
  // here is an empty string and not the approved message.
  request.metadata = Json{{"approvedScope", "session"}, {"resolutionNote", ""}};
  testing::EventRecorder linked;
  emit_cli_escalation_resolved(linked, execution, request);
  envelope = cli_events_test_only(linked);
  // Execution and request disagree on the session, session-a against session-r, which shows that
  // the execution's value comes first. The task falls back to task-r because the execution has
  // none.
  EXPECT_EQ(envelope["sessionId"], "session-a");
  EXPECT_EQ(envelope["taskId"], "task-r");
  EXPECT_EQ(envelope["runtimeId"], "runtime-a");
  EXPECT_EQ(envelope["payload"]["scope"], "session");
  EXPECT_EQ(envelope["payload"]["summary"], "");

  const std::vector<std::pair<CliEscalationStatus, std::string>> fixed{
      {CliEscalationStatus::pending, "cli escalation is still pending"},
      {CliEscalationStatus::approved, "cli escalation approved; rerun execute to continue"}};
  for (const auto& [status, summary] : fixed) {
    request.status = status;
    // Here the scope is a list and the note a number. Neither is a string, so the scope becomes
    // null and the summary returns to the fixed text for the status.
    request.metadata = Json{{"approvedScope", Json({"once"})}, {"resolutionNote", 4}};
    testing::EventRecorder recorder;
    emit_cli_escalation_resolved(recorder, std::nullopt, request);
    envelope = cli_events_test_only(recorder);
    EXPECT_EQ(envelope["payload"]["summary"], summary);
    EXPECT_TRUE(envelope["payload"]["scope"].is_null());
  }
}

TEST(CliEvents, InstallEventsCarryWhatTheCallerGives) {
  testing::EventRecorder started;
  // Environment and lineage are all absent, as for an install not tied to a session. The keys must
  // still appear with null values, and the install method goes out as its word, cargo.
  emit_cli_install_started(started, std::nullopt, std::nullopt, std::nullopt, "cli-install-1", std::nullopt, "rg",
                           types::CliInstallMethod::cargo, "ripgrep@14");
  Json envelope = cli_events_test_only(started);
  EXPECT_EQ(envelope["eventType"], "runtime:cli-install-started");
  for (const char* key : {"sessionId", "taskId", "runtimeId", "parentRuntimeId"}) {
    EXPECT_TRUE(envelope[key].is_null()) << key;
  }
  EXPECT_EQ(envelope["payload"], (Json{{"environmentId", nullptr},
                                       {"installId", "cli-install-1"},
                                       {"installMethod", "cargo"},
                                       {"spec", "ripgrep@14"},
                                       {"toolName", "rg"}}));

  testing::EventRecorder finished;
  // The execution id and environment id are neighbouring arguments of the same kind, so swapping
  // them would still compile. Their distinct values make a swap show up in the payload.
  emit_cli_install_finished(finished, std::string("s"), std::string("t"), std::string("r"), "cli-install-1",
                            std::string("cli-exec-2"), std::string("cli-env-app-global"), "rg", "completed",
                            "installed rg");
  envelope = cli_events_test_only(finished);
  EXPECT_EQ(envelope["eventType"], "runtime:cli-install-finished");
  EXPECT_EQ(envelope["sessionId"], "s");
  EXPECT_EQ(envelope["taskId"], "t");
  EXPECT_EQ(envelope["runtimeId"], "r");
  EXPECT_EQ(envelope["payload"], (Json{{"environmentId", "cli-env-app-global"},
                                       {"executionId", "cli-exec-2"},
                                       {"installId", "cli-install-1"},
                                       {"status", "completed"},
                                       {"summary", "installed rg"},
                                       {"toolName", "rg"}}));
}

}  // namespace
}  // namespace vantor::cli_runtime::events
