// The runtime records inside one document, as the store file carries them: a whole
// document reads back, the nesting limit holds, and damaged copies never crash or hang
// the readers.

#include <random>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "event_contracts/runtime_events.h"
#include "runtime_records/collab.h"
#include "runtime_records/kestrix_jobs.h"
#include "runtime_records/kestrix_state.h"
#include "runtime_records/mcp_skill_hook.h"
#include "runtime_records/review.h"
#include "runtime_records/runtime_task.h"
#include "runtime_records/session_records.h"

namespace vantor::runtime_records_test {

using namespace runtime_records;

// The runtime members of the store document, under their store keys.
struct RuntimeDocument {
  std::vector<RuntimeTask> runtime_tasks;
  std::vector<RuntimeTrace> runtime_task_traces;
  std::vector<SessionTranscriptRecord> session_transcript_records;
  std::vector<SessionCheckpointRecord> session_checkpoints;
  std::vector<SessionToolResultRecord> session_tool_results;
  std::vector<CollabSessionRecord> collab_sessions;
  std::vector<CollabMemberRecord> collab_members;
  std::vector<CollabTaskRecord> collab_tasks;
  std::vector<CollabMailboxMessageRecord> collab_mailbox_messages;
  std::vector<CollabProgressReportRecord> collab_progress_reports;
  std::vector<ReviewDocketRecord> review_dockets;
  std::vector<ReviewDecisionRecord> review_decisions;
  std::vector<McpServerRecord> mcp_servers;
  std::vector<RuntimeHookRecord> runtime_hooks;
  std::vector<SkillRecord> skills;
  KestrixStateRecord kestrix_state;
  std::vector<KestrixJobDefinitionRecord> kestrix_job_definitions;
  std::vector<KestrixJobExecutionRecord> kestrix_job_executions;

  // Compares every member, so a list dropped or altered in a round trip makes the documents
  // unequal, provided the sample put something in it.
  bool operator==(const RuntimeDocument&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeDocument);

}  // namespace vantor::runtime_records_test

namespace vantor::record_io {
// Ties each store key to the member that holds it. A new member of RuntimeDocument needs its own
// entry here, or the codec has no key under which to write or read it.
template <>
struct Schema<runtime_records_test::RuntimeDocument> {
  using R = runtime_records_test::RuntimeDocument;
  static constexpr std::string_view name = "RuntimeDocument";
  static constexpr bool whole_default = true;
  // With `defaulted`, a key absent from the text leaves the member at its initial value; that is
  // why a document holding nothing but `runtimeTasks` reads. It does not make null acceptable: a
  // null `kestrixState` is still an error.
  static constexpr auto fields = std::make_tuple(
      defaulted("runtimeTasks", &R::runtime_tasks),
      defaulted("runtimeTaskTraces", &R::runtime_task_traces),
      defaulted("sessionTranscriptRecords", &R::session_transcript_records),
      defaulted("sessionCheckpoints", &R::session_checkpoints),
      defaulted("sessionToolResults", &R::session_tool_results),
      defaulted("collabSessions", &R::collab_sessions),
      defaulted("collabMembers", &R::collab_members), defaulted("collabTasks", &R::collab_tasks),
      defaulted("collabMailboxMessages", &R::collab_mailbox_messages),
      defaulted("collabProgressReports", &R::collab_progress_reports),
      defaulted("reviewDockets", &R::review_dockets),
      defaulted("reviewDecisions", &R::review_decisions), defaulted("mcpServers", &R::mcp_servers),
      defaulted("runtimeHooks", &R::runtime_hooks), defaulted("skills", &R::skills),
      defaulted("kestrixState", &R::kestrix_state),
      defaulted("kestrixJobDefinitions", &R::kestrix_job_definitions),
      defaulted("kestrixJobExecutions", &R::kestrix_job_executions));
};
}  // namespace vantor::record_io

namespace vantor::runtime_records_test {

// Stands after the Schema specialization on purpose: C++ requires an explicit specialization to be
// declared before any use that would instantiate the general template.
VANTOR_DEFINE_RECORD_IO(RuntimeDocument)

namespace {

using record_io::from_text;
using record_io::from_value;
using record_io::to_ordered;

// Puts at least one record in every list, with a few telling values each, so that a round trip
// exercises every key of the document. The damage test dumps the same sample, so the size of this
// document also sets how many prefixes that test tries.
RuntimeDocument sample_document() {
  RuntimeDocument document;
  RuntimeTask task;
  task.id = "task-1";
  task.goal = "goal";
  // The route is optional and must be given a value before its confidence can be set through the
  // arrow.
  task.route = IntentRoute{};
  task.route->confidence = 0.5;
  task.graph = {RuntimeNode{"plan", "plan", "running", "Plan", 1, std::nullopt, std::nullopt, "err"}};
  // The payload is an empty array, which must come back as an empty array and not as an absent
  // payload.
  task.artifacts = {RuntimeArtifact{"artifact-1", "file", "a", "/a", Json{{"k", 1}}, Json::array(), 1}};
  task.checkpoints = {RuntimeCheckpoint{"task-checkpoint-1", "route", "plan", "s", std::nullopt, 1}};
  // Free metadata can carry a whole record once to_value has turned it into JSON; it reads back as
  // plain JSON, not as a role spec.
  task.metadata = Json{{"subagentRoleSpec", record_io::to_value(RuntimeSubagentRoleSpec{"r", "p", "h", "o", "s"})}};
  task.created_at = 1700000000000;
  // The second task is entirely default, so the empty form is tested next to the filled one.
  document.runtime_tasks = {task, RuntimeTask{}};
  document.runtime_task_traces = {RuntimeTrace{5, "task-1", "rt", {}, {}, "plan", "created", Json{{"a", 1}}, 5}};
  // The role `user` is searched for by the whole-document test, which cuts it out of the pretty
  // text. Changing it here makes that test stop at its ASSERT_NE.
  document.session_transcript_records = {
      SessionTranscriptRecord{"transcript-1", "s", "message", "user", "hi", std::nullopt, 2}};
  SessionCheckpointRecord session_checkpoint;
  session_checkpoint.id = "checkpoint-1";
  session_checkpoint.checkpoint_type = "x";
  document.session_checkpoints = {session_checkpoint};
  SessionToolResultRecord tool_result;
  tool_result.id = "tool-result-1";
  tool_result.original_chars = 3;
  tool_result.payload = Json::array({true});
  document.session_tool_results = {tool_result};
  CollabSessionRecord collab_session;
  collab_session.id = "collab-1";
  collab_session.completed_at = 9;
  document.collab_sessions = {collab_session};
  CollabMemberRecord member;
  member.id = "m";
  member.capabilities = {"a", "b"};
  document.collab_members = {member};
  CollabTaskRecord collab_task;
  collab_task.id = "t";
  // Mixed kinds in one list: these artifacts are free JSON values, not strings.
  collab_task.artifacts = {1, "x"};
  document.collab_tasks = {collab_task};
  CollabMailboxMessageRecord message;
  message.body = "b";
  document.collab_mailbox_messages = {message};
  CollabProgressReportRecord report;
  report.progress_percent = 5;
  document.collab_progress_reports = {report};
  ReviewDocketRecord docket;
  docket.options = {Json{{"id", "o"}}};
  docket.decided_at = 4;
  document.review_dockets = {docket};
  document.review_decisions = {ReviewDecisionRecord{"d", "docket", "approve", "ok", std::nullopt, std::nullopt, 3}};
  McpServerRecord server;
  server.id = "mcp";
  server.name = "fs";
  server.transport = "stdio";
  server.args = std::vector<std::string>{"-y"};
  server.env = std::map<std::string, std::string>{{"A", "1"}};
  document.mcp_servers = {server};
  document.runtime_hooks = {RuntimeHookRecord{"hook-1", "tool", "log", "read*", true}};
  document.skills = {SkillRecord{"s", "d", "skills://s", "body", "builtin", true, std::nullopt}};
  KestrixScheduledTaskRecord scheduled;
  scheduled.id = "k";
  scheduled.weekdays = std::vector<std::int64_t>{1, 2};
  document.kestrix_state.scheduled_tasks = {scheduled};
  KestrixLongCycleTaskRecord long_cycle;
  long_cycle.id = "l";
  long_cycle.total_rounds = 3;
  document.kestrix_state.long_cycle_tasks = {long_cycle};
  KestrixProjectRecord project;
  project.id = "p";
  // This creation time is given as text, unlike the integer times of the task above.
  project.created_at = "1";
  document.kestrix_state.projects = {project};
  KestrixJobDefinitionRecord definition;
  definition.id = "jobdef";
  // The inner braces build an object, so the payload is `{"cooldown":{"state":"active"}}`, two
  // levels deep.
  definition.payload = Json{{"cooldown", {{"state", "active"}}}};
  document.kestrix_job_definitions = {definition};
  KestrixJobExecutionRecord execution;
  execution.id = "jobexec";
  execution.checkpoints = {Json{{"event", "enqueued"}}};
  document.kestrix_job_executions = {execution};
  return document;
}

// Takes the sample through both readers, the text one and the value one, then shows that the
// readers are all or nothing: one bad record yields an error instead of a document without that
// record.
TEST(RuntimeDocument, WholeDocumentReadsBackAndABadRecordFailsIt) {
  RuntimeDocument document = sample_document();
  std::string text = dump_pretty(to_ordered(document));
  auto back = from_text<RuntimeDocument>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, document);
  EXPECT_EQ(from_value<RuntimeDocument>(record_io::to_value(document)).value(), document);

  // Without "kestrixState" the default runner state stands; a null one is an error.
  auto no_state = from_text<RuntimeDocument>(R"({"runtimeTasks":[]})");
  ASSERT_TRUE(no_state);
  EXPECT_EQ(no_state->kestrix_state, KestrixStateRecord{});
  EXPECT_EQ(from_text<RuntimeDocument>(R"({"kestrixState":null})").error().message(),
            "invalid type: null, expected struct KestrixStateRecord at line 1 column 20");

  // One transcript record without its role fails the whole document, with a position.
  std::string broken = text;
  // The pattern has the space that dump_pretty puts after a colon, and the comma that follows
  // because `role` is not the record's last key.
  std::size_t role = broken.find("\"role\": \"user\",");
  ASSERT_NE(role, std::string::npos);
  // The comma goes along with the key, so what remains is still valid JSON. The failure is then
  // the missing field and not a syntax error.
  broken.erase(role, std::string_view("\"role\": \"user\",").size());
  auto failed = from_text<RuntimeDocument>(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("missing field `role` at line ")) << failed.error();
}

// Uses task metadata because it accepts JSON of any shape, which leaves the depth as the only
// reason to refuse the text.
TEST(RuntimeDocument, NestingLimitCountsEveryOpenLevel) {
  // Document, list and task take three levels; 124 more arrays make 127 open at once.
  auto nested = [](int arrays) {
    // nested(2) gives `{"runtimeTasks":[{"metadata":[[]]}]}`; the tail closes the task, the list
    // and the document.
    return R"({"runtimeTasks":[{"metadata":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
  };
  EXPECT_TRUE(from_text<RuntimeDocument>(nested(124))) << from_text<RuntimeDocument>(nested(124)).error();
  // One more array makes 3 + 125 = 128 open levels, the first depth that is refused.
  auto too_deep = from_text<RuntimeDocument>(nested(125));
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().message().starts_with("recursion limit exceeded at line 1 column ")) << too_deep.error();
}

// Feeds truncated and randomly edited documents to the readers. Apart from the failure count and
// the position in each message, the check is simply that every call returns.
TEST(RuntimeDocument, DamagedCopiesNeverCrashOrHang) {
  const std::string text = dump_pretty(to_ordered(sample_document()));
  const std::string compact = dump_compact(to_ordered(sample_document()));
  // A fixed seed repeats the same damage on every run. The generator's output is set by the C++
  // standard, and taking remainders directly avoids the library distributions, whose results may
  // differ between implementations.
  std::mt19937 random(20240607);
  std::size_t failures = 0;
  // Every prefix of the compact form, and a spread of prefixes of the pretty one.
  for (std::size_t length = 0; length < compact.size(); ++length) {
    // Adds 1 for a failed read and 0 for a successful one.
    failures += !from_text<RuntimeDocument>(std::string_view(compact).substr(0, length)).has_value();
  }
  for (std::size_t length = 0; length < text.size(); length += 7) {
    failures += !from_text<RuntimeDocument>(std::string_view(text).substr(0, length)).has_value();
  }
  // Strictly more than size - 1 means at least compact.size() failures, which is the number of
  // prefixes the first loop tries.
  EXPECT_GT(failures, compact.size() - 1);

  // Mostly characters with a meaning in JSON, which are likelier to reach deep into the parser
  // than arbitrary letters, plus a control byte and two bytes that are not valid UTF-8 on their
  // own.
  const std::string bytes = "{}[]\",:0-9.eEnulltrf\\ \x01\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds damage the pretty form and even rounds the compact one, 1500 each.
    std::string damaged = round % 2 ? text : compact;
    int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits; ++edit) {
      // The remainder needs a non-empty string; the refill at the end of the loop body keeps that
      // true for the next edit.
      std::size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0: damaged[at] = bytes[random() % bytes.size()]; break;
        // Flips a single bit: with bit 5, `a` (0x61) becomes `A` (0x41).
        case 1: damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8))); break;
        // Removes 1 to 16 bytes; erase stops at the end of the string when fewer remain.
        default: damaged.erase(at, 1 + random() % 16); break;
      }
      // An erase can take everything. Without this the next edit would compute a remainder by
      // zero.
      if (damaged.empty()) damaged.push_back('{');
    }
    auto read = from_text<RuntimeDocument>(damaged);
    // Success is allowed, as an edit inside a string may leave a valid document. A failure,
    // though, must say where it happened.
    if (!read) {
      EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << read.error();
    }
    // The value readers get whatever the damaged text still parses to.
    if (auto parsed = parse_json(damaged)) {
      (void)from_value<RuntimeDocument>(*parsed);
      (void)from_value<McpServerRecord>(*parsed);
      (void)from_value<event_contracts::RuntimeApprovalResolutionPayload>(*parsed);
    }
  }
}

}  // namespace
}  // namespace vantor::runtime_records_test
