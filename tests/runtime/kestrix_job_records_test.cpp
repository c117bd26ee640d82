/*
 * Checks the JSON form of job definition and job execution records in both directions. Writing
 * puts out the full set of keys in a fixed order, with null for unset optional values. Reading
 * accepts an object or an array of values in field order and fills what is absent with defaults.
 * Values of the wrong kind, duplicate fields and surplus array elements are refused with an error
 * that names the line and column.
 */
#include "runtime_records/kestrix_jobs.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;

TEST(KestrixJobRecords, EmptyRecordsAreTheDefaultsAndWriteEveryKey) {
  // Three inputs that set nothing: an empty object, an empty array, and an object whose keys match
  // no field. Unknown keys are skipped, and matching is exact, so neither the capitalised nor the
  // snake_case spelling counts as definitionId.
  for (std::string_view input : {"{}", "[]", R"({"DefinitionId":"x","definition_id":"y"})"}) {
    EXPECT_EQ(from_text<KestrixJobDefinitionRecord>(input).value(), KestrixJobDefinitionRecord{}) << input;
    EXPECT_EQ(from_text<KestrixJobExecutionRecord>(input).value(), KestrixJobExecutionRecord{}) << input;
  }
  // The exact text also pins the key order. A field added, moved or left out when unset would
  // change it.
  EXPECT_EQ(dump_compact(to_ordered(KestrixJobDefinitionRecord{})),
            R"({"id":"","sourceKind":null,"sourceTaskId":null,"kind":"","title":"","enabled":false,)"
            R"("ownerContextId":null,"runtimeMode":"","triggerKind":"","progressionKind":"",)"
            R"("payload":null,"nextDueAt":null,"lastEnqueuedAt":null,"definitionFingerprint":null,)"
            R"("taskContractVersion":null,"agentIntentRef":null,"policySignature":null,)"
            R"("ownerScope":null,"createdBy":null,"creatorMode":null,"requiresConfirmation":false,)"
            R"("draftId":null,"timezone":null,"missedRunPolicy":null,"createdAt":"","updatedAt":""})");
  // Of the unset values here, counters are written as 0, the two lists as [] and optional values
  // as null.
  EXPECT_EQ(dump_compact(to_ordered(KestrixJobExecutionRecord{})),
            R"({"id":"","definitionId":"","runId":null,"status":"","attemptCount":0,"attemptNo":0,)"
            R"("workerId":null,"workerMode":"","sessionId":null,"runtimeTaskId":null,)"
            R"("scheduledForAt":null,"idempotencyKey":null,"trigger":null,"startedAt":null,)"
            R"("lastHeartbeatAt":null,"heartbeatTimeoutMs":null,"completedAt":null,"lastError":null,)"
            R"("inputSnapshot":null,"outputSummary":null,"artifacts":[],"checkpoints":[],)"
            R"("retryNotBeforeAt":null,"retryBucket":null,"cancelRequestedAt":null,)"
            R"("cancelReason":null,"deadLetteredAt":null,"archivedAt":null,"createdAt":"",)"
            R"("updatedAt":""})");
}

TEST(KestrixJobRecords, FilledRecordsReadBackWithTheirJsonValues) {
  KestrixJobDefinitionRecord definition;
  definition.id = "jobdef-scheduled-k1";
  definition.source_kind = "scheduled";
  definition.kind = "scheduled";
  definition.enabled = true;
  // The keys are given with prompt first, but the text searched for below has cooldown first: keys
  // inside the payload come out sorted, while the record's own keys keep field order.
  definition.payload = Json{{"prompt", "写日报"},
                            {"cooldown", {{"state", "active"}, {"consecutiveFailures", 3}}}};
  definition.timezone = "local";
  definition.created_at = "1700000000000";
  auto definition_back = from_text<KestrixJobDefinitionRecord>(dump_pretty(to_ordered(definition)));
  // Stops the test here with the parse error as its message, since the next line dereferences the
  // result.
  ASSERT_TRUE(definition_back) << definition_back.error();
  EXPECT_EQ(*definition_back, definition);
  EXPECT_NE(dump_compact(to_ordered(definition))
                .find(R"("payload":{"cooldown":{"consecutiveFailures":3,"state":"active"},"prompt":"写日报"})"),
            std::string::npos);

  KestrixJobExecutionRecord execution;
  execution.id = "jobexec-1";
  execution.definition_id = definition.id;
  execution.status = "retrying";
  // A negative count is accepted and comes back unchanged; the field is a signed integer with no
  // range check on reading.
  execution.attempt_count = -1;
  execution.heartbeat_timeout_ms = 30000;
  // An empty object is a present snapshot and has to come back as one, not as an absent value.
  execution.input_snapshot = Json::object();
  // Checkpoints may mix kinds of JSON value: an object, a string and a number survive together in
  // order.
  execution.checkpoints = {Json{{"event", "enqueued"}}, "x", 3};
  auto execution_back = from_text<KestrixJobExecutionRecord>(dump_pretty(to_ordered(execution)));
  ASSERT_TRUE(execution_back) << execution_back.error();
  EXPECT_EQ(*execution_back, execution);

  // A definition's payload keeps a present null; an execution's snapshot reads null as absent.
  auto payload_null = from_text<KestrixJobDefinitionRecord>(R"({"payload":null})");
  ASSERT_TRUE(payload_null);
  EXPECT_TRUE(payload_null->payload.is_null());
  EXPECT_EQ(from_text<KestrixJobDefinitionRecord>(R"({"payload":[1]})")->payload, Json::array({1}));
  EXPECT_FALSE(from_text<KestrixJobExecutionRecord>(R"({"inputSnapshot":null,"heartbeatTimeoutMs":null})")->input_snapshot);
  // An array fills fields by position and may be short: the single element goes to id and the rest
  // keep their defaults.
  auto one = from_text<KestrixJobDefinitionRecord>(R"(["only"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->id, "only");
}

TEST(KestrixJobRecords, PresentValuesMustHaveTheirKind) {
  struct Case {
    bool definition;
    std::string_view input, error;
  };
  // Columns count from 1 and point at the last character read. In {"enabled":null} the key and
  // colon end at column 11, so null ends at 15. For the duplicate status the error is raised at
  // the end of the second key, column 22, before its value is read. A null is refused for plain
  // fields, and 2.0 is not taken as an integer.
  for (auto [is_definition, input, error] : {
           Case{true, R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
           Case{true, R"({"createdAt":1700000000000})", "invalid type: integer `1700000000000`, expected a string at line 1 column 26"},
           Case{false, R"({"attemptCount":null})", "invalid type: null, expected i64 at line 1 column 20"},
           Case{false, R"({"attemptCount":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 19"},
           Case{false, R"({"heartbeatTimeoutMs":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 25"},
           Case{false, R"({"artifacts":null})", "invalid type: null, expected a sequence at line 1 column 17"},
           Case{false, R"({"status":"a","status":"b"})", "duplicate field `status` at line 1 column 22"},
           Case{false, "1", "invalid type: integer `1`, expected struct KestrixJobExecutionRecord at line 1 column 1"},
       }) {
    std::string actual = is_definition ? from_text<KestrixJobDefinitionRecord>(input).error().message()
                                       : from_text<KestrixJobExecutionRecord>(input).error().message();
    EXPECT_EQ(actual, error) << input;
  }
  // One value for each of the 26 fields, with the closing bracket left off so that the same text
  // can be ended properly or given one more element.
  const std::string definition26 =
      R"(["",null,null,"","",false,null,"","","",null,null,null,null,null,null,null,null,null,null,false,null,null,null,"","")";
  ASSERT_TRUE(from_text<KestrixJobDefinitionRecord>(definition26 + "]"));
  // The comma sits at size + 1 and the surplus 0 at size + 2, which is the column the error names.
  EXPECT_EQ(from_text<KestrixJobDefinitionRecord>(definition26 + ",0]").error().message(),
            "trailing characters at line 1 column " + std::to_string(definition26.size() + 2));
  // The same test for the 30 fields of an execution, where the two lists need [] because null is
  // refused for them.
  std::string execution30 =
      R"(["","",null,"",0,0,null,"",null,null,null,null,null,null,null,null,null,null,null,null,[],[],null,null,null,null,null,null,"","")";
  ASSERT_TRUE(from_text<KestrixJobExecutionRecord>(execution30 + "]"));
  EXPECT_TRUE(from_text<KestrixJobExecutionRecord>(execution30 + ",0]").error().message().starts_with("trailing characters"));
}

}  // namespace
}  // namespace vantor::runtime_records
