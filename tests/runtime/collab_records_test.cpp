/*
 * Pins down the JSON form of the five collab record types: the exact text of empty records, the
 * round trip of filled ones, and which inputs are accepted or refused with what message. Writing
 * goes through an ordered form that keeps each record's own key order, or through a value form
 * that sorts the keys; reading takes an object or an array of fields in that same order. Because
 * the expected texts are spelled out in full, adding, moving or renaming a field of a record means
 * changing them here as well.
 */
#include "runtime_records/collab.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;
using record_io::to_value;

// Fills fields with values that a careless round trip would lose, such as negative numbers, empty
// but present values and nulls inside lists. Fields left alone stay at their defaults.
CollabSessionSnapshot sample_snapshot() {
  CollabSessionSnapshot snapshot;
  snapshot.session.id = "collab-1";
  snapshot.session.owner_session_id = "s1";
  snapshot.session.title = "团队";
  snapshot.session.status = "active";
  // An empty object is a present value and must not come back as absent metadata.
  snapshot.session.metadata = Json::object();
  snapshot.session.created_at = -3;

  CollabMemberRecord member;
  member.id = "m1";
  member.session_id = "collab-1";
  member.role_id = "leader";
  member.capabilities = {"plan"};
  member.desired_model_config = Json{{"model", "x"}};
  member.progress_interval_ms = 60000;
  member.last_seen_at = 5;
  snapshot.members = {member};

  CollabTaskRecord task;
  task.id = "t1";
  task.session_id = "collab-1";
  // The same distinction for a text: an optional holding "" has to be written as "" and not as
  // null.
  task.parent_task_id = "";
  task.status = "todo";
  task.priority = -2;
  task.depends_on_task_ids = {"t0"};
  task.attempt = 1;
  task.max_attempts = 3;
  task.progress_percent = 40;
  // A null inside this list is an element of its own, so three elements must come back.
  task.artifacts = {nullptr, 1, Json{{"path", "a.md"}}};
  task.due_at = 9;
  snapshot.tasks = {task};

  CollabMailboxMessageRecord message;
  message.id = "msg1";
  message.from_member_id = "m1";
  message.kind = "direct";
  message.status = "unread";
  message.body = "hi";
  message.attachment_refs = {"a"};
  // The payload may be any kind of JSON, here a bare text instead of an object.
  message.payload = Json("text");
  message.read_at = 7;
  snapshot.mailbox = {message};

  CollabProgressReportRecord report;
  report.id = "r1";
  report.member_id = "m1";
  report.next_steps = {"write"};
  report.progress_percent = 100;
  report.blockers = {};
  // One artifact that is itself an empty list, not an empty list of artifacts.
  report.artifacts = {Json::array()};
  snapshot.reports = {report};
  return snapshot;
}

TEST(CollabRecords, EmptyRecordsAreWrittenWithEveryKeyInTableOrder) {
  // No key is left out of an empty record: absent optionals are written as null, lists as [],
  // numbers as 0 and texts as "".
  EXPECT_EQ(dump_compact(to_ordered(CollabSessionRecord{})),
            R"({"id":"","ownerSessionId":null,"coordinatorMemberId":null,"workspaceRoot":null,)"
            R"("title":"","objective":"","status":"","runtimeMode":"","source":"","metadata":null,)"
            R"("createdAt":0,"updatedAt":0,"completedAt":null})");
  EXPECT_EQ(dump_compact(to_ordered(CollabMemberRecord{})),
            R"({"id":"","sessionId":"","displayName":"","roleId":"","sourceKind":"","backend":"",)"
            R"("adapterKind":"","status":"","currentTaskId":null,"conversationId":null,)"
            R"("runtimeId":null,"capabilities":[],"allowedTools":[],"desiredModelConfig":null,)"
            R"("currentModelConfig":null,"progressIntervalMs":0,"reportIntervalSeconds":0,)"
            R"("lastSeenAt":null,"lastReportAt":null,"lastActivityAt":null,"lastError":null,)"
            R"("metadata":null,"createdAt":0,"updatedAt":0})");
  EXPECT_EQ(dump_compact(to_ordered(CollabTaskRecord{})),
            R"({"id":"","sessionId":"","parentTaskId":null,"source":"","memberId":null,)"
            R"("assigneeAgentId":null,"reviewerMemberId":null,"title":"","objective":"",)"
            R"("description":"","status":"","priority":0,"taskType":"","dependsOnTaskIds":[],)"
            R"("blockedByTaskIds":[],"blocksTaskIds":[],"runtimeTaskId":null,)"
            R"("externalTaskRef":null,"attempt":0,"maxAttempts":0,"leaseOwner":null,)"
            R"("leaseExpiresAt":null,"sessionResumeId":null,"workDir":null,"failureReason":null,)"
            R"("resultSummary":null,"progressPercent":null,"artifacts":[],"artifactIds":[],)"
            R"("dueAt":null,"metadata":null,"createdAt":0,"updatedAt":0,"startedAt":null,)"
            R"("completedAt":null})");
  EXPECT_EQ(dump_compact(to_ordered(CollabMailboxMessageRecord{})),
            R"({"id":"","sessionId":"","fromMemberId":null,"toMemberId":null,"fromKind":"",)"
            R"("taskId":null,"kind":"","messageType":"","status":"","subject":null,"body":"",)"
            R"("attachmentRefs":[],"payload":null,"createdAt":0,"readAt":null})");
  EXPECT_EQ(dump_compact(to_ordered(CollabProgressReportRecord{})),
            R"({"id":"","sessionId":"","memberId":"","taskId":null,"reportType":"","status":"",)"
            R"("summary":"","nextAction":null,"nextSteps":[],"progressPercent":null,"blockers":[],)"
            R"("artifacts":[],"artifactIds":[],"payload":null,"createdAt":0})");

  // Missing fields take their defaults, whether the input is an object without keys or an array
  // without elements. Even id may be missing, although a null in its place is refused.
  for (std::string_view input : {"{}", "[]"}) {
    EXPECT_EQ(from_text<CollabSessionRecord>(input).value(), CollabSessionRecord{}) << input;
    EXPECT_EQ(from_text<CollabMemberRecord>(input).value(), CollabMemberRecord{}) << input;
    EXPECT_EQ(from_text<CollabTaskRecord>(input).value(), CollabTaskRecord{}) << input;
    EXPECT_EQ(from_text<CollabMailboxMessageRecord>(input).value(), CollabMailboxMessageRecord{}) << input;
    EXPECT_EQ(from_text<CollabProgressReportRecord>(input).value(), CollabProgressReportRecord{}) << input;
  }
}

TEST(CollabRecords, FilledRecordsReadBackAndTheSnapshotSortsItsValueKeys) {
  CollabSessionSnapshot snapshot = sample_snapshot();
  // Reading back from the indented text also shows that line breaks and spaces between tokens make
  // no difference.
  EXPECT_EQ(from_text<CollabSessionRecord>(dump_pretty(to_ordered(snapshot.session))).value(), snapshot.session);
  EXPECT_EQ(from_text<CollabMemberRecord>(dump_pretty(to_ordered(snapshot.members[0]))).value(), snapshot.members[0]);
  EXPECT_EQ(from_text<CollabTaskRecord>(dump_pretty(to_ordered(snapshot.tasks[0]))).value(), snapshot.tasks[0]);
  EXPECT_EQ(from_text<CollabMailboxMessageRecord>(dump_pretty(to_ordered(snapshot.mailbox[0]))).value(),
            snapshot.mailbox[0]);
  EXPECT_EQ(from_text<CollabProgressReportRecord>(dump_pretty(to_ordered(snapshot.reports[0]))).value(),
            snapshot.reports[0]);
  // Equality after reading back would not show how the number was written, so the text itself is
  // searched for a bare -2.
  EXPECT_NE(dump_compact(to_ordered(snapshot.tasks[0])).find(R"("priority":-2)"), std::string::npos);

  Json value = to_value(snapshot);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // The snapshot's members come out in alphabetical order here, whatever order the struct declares
  // them in.
  EXPECT_EQ(keys, (std::vector<std::string>{"mailbox", "members", "reports", "session", "tasks"}));
  // All 13 session keys are there: the value form keeps absent optionals as null too, as
  // completedAt shows.
  EXPECT_EQ(value["session"].size(), 13u);
  EXPECT_TRUE(value["session"]["completedAt"].is_null());
  // A member as a value lists its keys in byte order.
  Json member = value["members"][0];
  // "adapterKind" comes before "allowedTools" because d sorts before l. In the ordered text the
  // same record starts with "id".
  EXPECT_EQ(member.begin().key(), "adapterKind");
  EXPECT_EQ(std::next(member.begin()).key(), "allowedTools");
  EXPECT_EQ(std::prev(member.end()).key(), "updatedAt");
}

TEST(CollabRecords, NullIsAbsentOnlyForOptionalFields) {
  auto session = from_text<CollabSessionRecord>(
      R"({"ownerSessionId":null,"completedAt":null,"metadata":null,"owner_session_id":"x"})");
  ASSERT_TRUE(session) << session.error();
  // The null fields read as absent, and "owner_session_id" is passed over as an unknown key, so
  // nothing differs from an empty record.
  EXPECT_EQ(*session, CollabSessionRecord{});
  auto member = from_text<CollabMemberRecord>(
      R"({"lastSeenAt":null,"metadata":5,"desiredModelConfig":[],"currentModelConfig":true,)"
      R"("progressIntervalMs":-1,"session_id":"a","SessionId":"b"})");
  ASSERT_TRUE(member) << member.error();
  // Metadata and the model configs accept any JSON kind, so 5 and [] are kept as they are.
  EXPECT_EQ(member->metadata, Json(5));
  EXPECT_EQ(member->desired_model_config, Json::array());
  // Reading does not check ranges: a negative interval is stored as given.
  EXPECT_EQ(member->progress_interval_ms, -1);
  // Keys must match exactly. Neither "session_id" nor "SessionId" is taken for "sessionId", so the
  // field stays empty.
  EXPECT_EQ(member->session_id, "");

  // An array gives the fields by position and may stop early. The third one is parentTaskId, where
  // null means absent; the 32 fields after it keep their defaults.
  auto task = from_text<CollabTaskRecord>(R"(["t","s",null])");
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(task->parent_task_id);
  auto message = from_text<CollabMailboxMessageRecord>(R"(["a","b","c","d"])");
  ASSERT_TRUE(message) << message.error();
  // The fourth position is toMemberId, as id, sessionId and fromMemberId come before it.
  EXPECT_EQ(message->to_member_id, "d");
  auto report = from_text<CollabProgressReportRecord>(R"(["a","b","c","d"])");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->member_id, "c");
  EXPECT_EQ(report->task_id, "d");
  // Unknown keys are skipped whatever kind of value they hold: a list, an object or a text.
  auto extras = from_text<CollabProgressReportRecord>(
      R"({"evidence":[],"handoff":{},"risks":"x","artifacts":[null,1,{}],"payload":null})");
  ASSERT_TRUE(extras) << extras.error();
  // Null has two meanings in one input: as an element of artifacts it is kept, as the optional
  // payload it means absent.
  EXPECT_EQ(extras->artifacts, (std::vector<Json>{nullptr, 1, Json::object()}));
  EXPECT_FALSE(extras->payload);
}

TEST(CollabRecords, RejectWrongKindsRepeatedKeysAndSurplusElements) {
  struct Case {
    std::string_view record, input, error;
  };
  // Returns the error text and expects reading to fail. A record name that matches none of the
  // four comparisons is read as a progress report.
  auto read = [](std::string_view record, std::string_view input) -> std::string {
    if (record == "session") return from_text<CollabSessionRecord>(input).error().message();
    if (record == "member") return from_text<CollabMemberRecord>(input).error().message();
    if (record == "task") return from_text<CollabTaskRecord>(input).error().message();
    if (record == "message") return from_text<CollabMailboxMessageRecord>(input).error().message();
    return from_text<CollabProgressReportRecord>(input).error().message();
  };
  // Columns count from 1 and point at the last character read. In {"title":null} the null takes
  // columns 10 to 13, hence 13. For a repeated key it is the end of the second key, column 20 for
  // title, even when both values are equal. Numbers must be written as integers: 4e1 is refused
  // although it equals 40. 18446744073709551616 is 2^64, too large for any 64-bit integer, so it
  // is read as a floating point number and refused as one.
  for (auto [record, input, error] : {
           Case{"session", R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
           Case{"session", R"({"createdAt":"17"})", "invalid type: string \"17\", expected i64 at line 1 column 17"},
           Case{"session", R"(["","","","","","","","","","",0,0,null,1])", "trailing characters at line 1 column 41"},
           Case{"member", R"({"capabilities":null})", "invalid type: null, expected a sequence at line 1 column 20"},
           Case{"member", R"({"capabilities":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
           Case{"member", R"({"progressIntervalMs":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 25"},
           Case{"member", R"({"progressIntervalMs":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 25"},
           Case{"task", R"({"progressPercent":42.5})", "invalid type: floating point `42.5`, expected i64 at line 1 column 23"},
           Case{"task", R"({"progressPercent":4e1})", "invalid type: floating point `40.0`, expected i64 at line 1 column 22"},
           Case{"task", R"({"dependsOnTaskIds":null})", "invalid type: null, expected a sequence at line 1 column 24"},
           Case{"task", R"({"dependsOnTaskIds":[null]})", "invalid type: null, expected a string at line 1 column 25"},
           Case{"task", R"({"priority":"high"})", "invalid type: string \"high\", expected i64 at line 1 column 18"},
           Case{"task", R"({"attempt":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 31"},
           Case{"task", R"({"title":"a","title":"a"})", "duplicate field `title` at line 1 column 20"},
           Case{"task", R"([null])", "invalid type: null, expected a string at line 1 column 5"},
           Case{"message", R"({"attachmentRefs":[1]})", "invalid type: integer `1`, expected a string at line 1 column 20"},
           Case{"message", R"({"attachmentRefs":null})", "invalid type: null, expected a sequence at line 1 column 22"},
           Case{"message", R"({"createdAt":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 16"},
           Case{"message", R"({"body":"a","body":"a"})", "duplicate field `body` at line 1 column 18"},
           Case{"report", R"({"memberId":null})", "invalid type: null, expected a string at line 1 column 16"},
           Case{"report", R"({"progressPercent":99.5})", "invalid type: floating point `99.5`, expected i64 at line 1 column 23"},
           Case{"report", R"({"blockers":null})", "invalid type: null, expected a sequence at line 1 column 16"},
           Case{"report", "null", "invalid type: null, expected struct CollabProgressReportRecord at line 1 column 4"},
       }) {
    EXPECT_EQ(read(record, input), error) << record << " " << input;
  }
  std::string task_35 = "[";
  // The first element goes without a comma, which gives 35 nulls, one for each task field.
  for (int i = 0; i < 35; ++i) task_35 += i == 0 ? "null" : ",null";
  // Element 1 (`id`) is not optional, so a full array of nulls fails at once.
  EXPECT_EQ(read("task", task_35 + "]"), "invalid type: null, expected a string at line 1 column 5");
  // Holds 24 elements, one for each key of a member record, with null only where the field is
  // optional.
  std::string member_25 = R"(["","","","","","","","",null,null,null,[],[],null,null,0,0,null,null,null,null,null,0,0)";
  // The full array has to be readable first. Only then does the failure below come from the one
  // element too many and not from a wrong value further up.
  ASSERT_TRUE(from_text<CollabMemberRecord>(member_25 + "]"));
  EXPECT_TRUE(read("member", member_25 + ",0]").starts_with("trailing characters"));
}

}  // namespace
}  // namespace vantor::runtime_records
