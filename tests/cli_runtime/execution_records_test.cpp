/*
 * Checks how execution and verification records are read from JSON text and written back, how a
 * snapshot nests them as a JSON value, and how the status words map to enum values. Reads go
 * through from_text, which gives a record or an error; writes go through to_ordered, with id
 * first, or to_value, with sorted keys. The round-trip and snapshot tests share one filled-in
 * execution, and the other tests start from small inputs of their own.
 */
#include "cli_runtime/types/execution_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::cli_runtime::types {
namespace {

using record_io::from_text;
using record_io::to_ordered;
using record_io::to_value;

// Fills every field, mostly with values that differ from the defaults, so the round trip can
// notice a lost one. The argument with a space in it must stay a single element of the command
// array.
CliExecutionRecord sample_execution() {
  CliExecutionRecord execution;
  execution.id = "cli-exec-1700000000000";
  execution.session_id = "session-1";
  execution.task_id = "task-1";
  execution.runtime_id = "runtime-1";
  execution.environment_id = "cli-env-app-global";
  execution.tool_id = "cli-tool-ffmpeg";
  execution.command = {"ffmpeg", "-i", "in file.mov", "out.mp4"};
  execution.cwd = "/home/u/work";
  execution.status = CliExecutionStatus::failed;
  execution.exit_code = -1;
  execution.stdout_path = "/logs/cli-exec-1700000000000.stdout.log";
  execution.stderr_path = "/logs/cli-exec-1700000000000.stderr.log";
  execution.artifact_paths = {"/home/u/work/out.mp4"};
  execution.verification_status = CliVerificationStatus::failed;
  execution.started_at = 1700000000000;
  execution.finished_at = 1700000001234;
  // Dereferences stdout_path, so that field has to be set before this line.
  execution.metadata = Json{{"stdoutPath", *execution.stdout_path}, {"sandbox", {{"mode", "managed"}}}};
  return execution;
}

TEST(CliExecutionRecordRead, EmptyObjectGivesDefaultsAndWritesEveryKey) {
  auto execution = from_text<CliExecutionRecord>("{}");
  ASSERT_TRUE(execution) << execution.error();
  EXPECT_EQ(execution->status, CliExecutionStatus::pending);
  EXPECT_EQ(execution->verification_status, CliVerificationStatus::unknown);
  // Pins both the key order and the way unset fields are written: optionals as null, lists as
  // empty arrays. The start time is optional here and writes null, not 0.
  EXPECT_EQ(dump_compact(to_ordered(*execution)),
            R"({"id":"","sessionId":"","taskId":null,"runtimeId":null,"environmentId":"",)"
            R"("toolId":null,"command":[],"cwd":"","status":"pending","exitCode":null,)"
            R"("stdoutPath":null,"stderrPath":null,"artifactPaths":[],"verificationStatus":"unknown",)"
            R"("startedAt":null,"finishedAt":null,"metadata":null})");
}

TEST(CliExecutionRecordRead, FullRecordRoundTripsInBothForms) {
  auto execution = sample_execution();
  auto text = dump_pretty(to_ordered(execution));
  auto back = from_text<CliExecutionRecord>(text);
  ASSERT_TRUE(back) << back.error();
  // Compares the JSON values of the two records, which covers every field in one check.
  EXPECT_EQ(to_value(*back), to_value(execution));
  EXPECT_EQ(back->exit_code, -1);
  EXPECT_EQ(back->command, execution.command);

  // Same keys and values, `id` first in the store and `artifactPaths` first as a value.
  EXPECT_TRUE(text.starts_with("{\n  \"id\"")) << text;
  Json value = to_value(execution);
  EXPECT_EQ(value.begin().key(), "artifactPaths");
  // Objects compare by key and value, so the different key order of the two forms does not matter
  // here.
  EXPECT_EQ(value, Json::parse(text));
  EXPECT_EQ(value["startedAt"], 1700000000000);
}

TEST(CliExecutionRecordRead, AcceptedForms) {
  // Covers an enum given as a one-key object, an explicit null for an optional time, metadata that
  // is a bare number, and an unknown key with nested content. The exit code is the lowest 32-bit
  // value, the edge that must still be accepted.
  auto execution = from_text<CliExecutionRecord>(
      R"({"status":{"failed":null},"verificationStatus":"pending","startedAt":null,)"
      R"("metadata":7,"exitCode":-2147483648,"other":{"k":[1,{"x":null}]}})");
  ASSERT_TRUE(execution) << execution.error();
  EXPECT_EQ(execution->status, CliExecutionStatus::failed);
  EXPECT_EQ(execution->verification_status, CliVerificationStatus::pending);
  EXPECT_FALSE(execution->started_at);
  EXPECT_EQ(execution->exit_code, -2147483648);
  auto written = dump_compact(to_ordered(*execution));
  // A start time read as null is written as null again, directly after the verification status.
  EXPECT_TRUE(written.contains(R"("verificationStatus":"pending","startedAt":null)")) << written;
  EXPECT_TRUE(written.ends_with(R"("metadata":7})")) << written;
  EXPECT_FALSE(written.contains("other"));

  // Seven values fill the fields from id to command by position. Everything after that, status
  // included, keeps its default.
  auto positional = from_text<CliExecutionRecord>(R"(["cli-exec-1","s",null,null,"env",null,["ls"]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->command, std::vector<std::string>{"ls"});
  EXPECT_EQ(positional->status, CliExecutionStatus::pending);
}

TEST(CliExecutionRecordRead, RejectedValuesFailTheRead) {
  struct Case {
    std::string_view input, error;
  };
  // The exit code 2147483648 is one above the 32-bit maximum and is refused as out of range, while
  // 1e2 is refused for its type although it equals a whole number. A null verification status is
  // reported at column 23, where the null begins; a null for a string or list is reported where it
  // ends. The last case gives 18 values for 17 fields, and column 85 is the extra 0.
  for (auto [input, error] : {
           Case{R"({"exitCode":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
           Case{R"({"exitCode":1e2})", "invalid type: floating point `100.0`, expected i32 at line 1 column 15"},
           Case{R"({"startedAt":"1700"})", "invalid type: string \"1700\", expected i64 at line 1 column 19"},
           Case{R"({"status":"Completed"})",
                "unknown variant `Completed`, expected one of `pending`, `awaiting_escalation`, `running`, "
                "`completed`, `failed`, `cancelled` at line 1 column 21"},
           Case{R"({"cwd":"/a","cwd":"/a"})", "duplicate field `cwd` at line 1 column 17"},
           Case{R"({"command":null})", "invalid type: null, expected a sequence at line 1 column 15"},
           Case{R"({"sessionId":null})", "invalid type: null, expected a string at line 1 column 17"},
           Case{R"({"verificationStatus":null})", "expected value at line 1 column 23"},
           Case{R"("cli-exec-1")",
                "invalid type: string \"cli-exec-1\", expected struct CliExecutionRecord at line 1 column 12"},
           Case{R"(["","",null,null,"",null,[],"","pending",null,null,null,[],"unknown",null,null,null,0])",
                "trailing characters at line 1 column 85"},
       }) {
    auto execution = from_text<CliExecutionRecord>(input);
    // Stops at the first input that is accepted, since error is only meaningful after a failed
    // read. The input is printed to show which case it was.
    ASSERT_FALSE(execution) << input;
    EXPECT_EQ(execution.error().message(), error) << input;
  }
}

TEST(CliVerificationRecordRead, DefaultsRoundTripAndRejections) {
  auto verification = from_text<CliVerificationRecord>("{}");
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(verification->verifier, CliVerifierKind::exit_code);
  EXPECT_EQ(verification->status, CliVerificationStatus::unknown);
  // An empty object reads as an exit_code check with an unknown result. The creation time is a
  // plain integer, so it defaults to 0, unlike the detail, which is null.
  EXPECT_EQ(dump_compact(to_ordered(*verification)),
            R"({"id":"","executionId":"","verifier":"exit_code","status":"unknown","summary":"",)"
            R"("detail":null,"createdAt":0})");

  CliVerificationRecord full;
  full.id = "cli-verify-1700000000000";
  full.execution_id = "cli-exec-1700000000000";
  full.verifier = CliVerifierKind::json_schema;
  full.status = CliVerificationStatus::passed;
  // Text outside ASCII has to survive the write and the read unchanged.
  full.summary = "输出包含所需字段";
  full.detail = Json{{"stream", "stdout"}, {"requiredKeys", {"a"}}};
  full.created_at = 1700000000000;
  auto back = from_text<CliVerificationRecord>(dump_pretty(to_ordered(full)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_value(*back), to_value(full));
  EXPECT_EQ(to_value(full).begin().key(), "createdAt");

  // The verifier, too, can be given as a one-key object with a null value.
  auto object_form = from_text<CliVerificationRecord>(R"({"verifier":{"custom_command":null}})");
  ASSERT_TRUE(object_form) << object_form.error();
  EXPECT_EQ(object_form->verifier, CliVerifierKind::custom_command);

  auto unknown = from_text<CliVerificationRecord>(R"({"verifier":"regex"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `regex`, expected one of `exit_code`, `file_exists`, `output_contains`, "
            "`json_schema`, `custom_command` at line 1 column 19");
  // Leaving these keys out is fine, as the empty object showed, but an explicit null is refused
  // because neither field is optional.
  EXPECT_FALSE(from_text<CliVerificationRecord>(R"({"createdAt":null})"));
  EXPECT_FALSE(from_text<CliVerificationRecord>(R"({"summary":null})"));
}

TEST(CliExecutionSnapshotWrite, ValueFormNestsRecordsWithSortedKeys) {
  CliExecutionSnapshot snapshot;
  snapshot.execution = sample_execution();
  snapshot.stdout_tail = "done\n";
  CliVerificationRecord verification;
  verification.id = "cli-verify-1";
  verification.status = CliVerificationStatus::failed;
  snapshot.verifications = {verification};

  Json value = to_value(snapshot);
  // The five keys are escalation, execution, stderrTail, stdoutTail and verifications. Escalation
  // sorts first because s comes before x.
  ASSERT_EQ(value.size(), 5u);
  EXPECT_EQ(value.begin().key(), "escalation");
  // A snapshot without an escalation still writes the key, with null as its value.
  EXPECT_TRUE(value["escalation"].is_null());
  // A nested record must look exactly like the same record converted alone, so a reader can treat
  // both the same way.
  EXPECT_EQ(value["execution"], to_value(snapshot.execution));
  EXPECT_EQ(value["stdoutTail"], "done\n");
  EXPECT_EQ(value["stderrTail"], "");
  EXPECT_EQ(value["verifications"][0]["status"], "failed");

  CliEscalationRequestRecord escalation;
  escalation.id = "cli-escalation-1";
  escalation.status = CliEscalationStatus::denied;
  // The snapshot is converted again after this assignment, because the earlier value was built
  // without the escalation and does not follow later changes.
  snapshot.escalation = escalation;
  EXPECT_EQ(to_value(snapshot)["escalation"], to_value(escalation));
}

TEST(CliExecutionStatusWords, FinalStatesAndTexts) {
  struct Case {
    CliExecutionStatus status;
    std::string_view text;
    // The word final is reserved only in certain places in C++, so it can serve as a field name
    // here.
    bool final;
  };
  // Walks the statuses in both directions, enum to text and text to enum. Completed, failed and
  // cancelled count as final; awaiting_escalation does not, so such an execution is still open.
  for (auto [status, text, final] : {Case{CliExecutionStatus::pending, "pending", false},
                                     Case{CliExecutionStatus::awaiting_escalation, "awaiting_escalation", false},
                                     Case{CliExecutionStatus::running, "running", false},
                                     Case{CliExecutionStatus::completed, "completed", true},
                                     Case{CliExecutionStatus::failed, "failed", true},
                                     Case{CliExecutionStatus::cancelled, "cancelled", true}}) {
    EXPECT_EQ(as_str(status), text);
    EXPECT_EQ(from_str<CliExecutionStatus>(text), status) << text;
    EXPECT_EQ(is_final(status), final) << text;
  }
  // Spot checks one word from each of several other enums, since the loop above covers only the
  // execution status.
  EXPECT_EQ(as_str(CliVerificationStatus::skipped), "skipped");
  EXPECT_EQ(as_str(CliVerifierKind::output_contains), "output_contains");
  EXPECT_EQ(as_str(CliEscalationReason::path_outside_workspace), "path_outside_workspace");
  EXPECT_EQ(from_str<CliEnvironmentScope>("task_ephemeral"), CliEnvironmentScope::task_ephemeral);
}

}  // namespace
}  // namespace vantor::cli_runtime::types
