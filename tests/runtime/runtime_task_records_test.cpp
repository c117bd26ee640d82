/*
 * Covers the JSON form of RuntimeTask and the records nested in it, along with RuntimeTrace and
 * RuntimeSubagentRoleSpec. Each record goes out through to_ordered or to_value and comes back
 * through from_text or from_value, so the tests fix key order, defaults, tolerated input and exact
 * error texts. Text errors end with a line and column, value errors do not. Expected strings and
 * array inputs depend on the declared field order, so inserting or moving a field means updating
 * both. The constructor test alone depends on the clock and therefore checks relations, not fixed
 * values.
 */
#include "runtime_records/runtime_task.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;
using record_io::to_value;

// Leaves some optional fields unset on purpose, so the expected text shows nulls next to filled
// values. All times are small fixed numbers and no clock is read, which keeps that text constant.
RuntimeTask sample_task() {
  RuntimeTask task;
  task.id = "task-1";
  task.runtime_id = "rt-1";
  task.root_task_id = "task-0";
  task.child_task_ids = {"task-2", "task-3"};
  task.task_type = "chat";
  task.status = "running";
  task.runtime_mode = "team";
  // Text outside ASCII has to appear in the output as it stands, not as escape sequences.
  task.goal = "写一篇笔记";
  task.current_node = "plan";
  // Only part of the route is set; the rest must be written with its defaults, such as an empty
  // `goal` and `false` flags.
  IntentRoute route;
  route.intent = "write";
  route.secondary_intents = {"research"};
  route.requires_multi_agent = true;
  route.confidence = 0.75;
  route.source = "model";
  task.route = route;
  task.graph = {RuntimeNode{"plan", "plan", "done", "Plan", 10, 20, "ok", std::nullopt}};
  // The metadata keys are given as `b`, `a` but expected as `a`, `b`, since a free JSON object
  // sorts its keys. The absent payload is written as null.
  task.artifacts = {RuntimeArtifact{"artifact-5", "file", "Draft", "/tmp/a.md",
                                    Json{{"b", 1}, {"a", 2}}, std::nullopt, 5}};
  task.checkpoints = {RuntimeCheckpoint{"task-checkpoint-6", "route", "plan", "routed",
                                        Json::array({1, 2}), 6}};
  task.metadata = Json{{"k", "v"}};
  task.created_at = 1;
  task.updated_at = 2;
  task.started_at = 3;
  return task;
}

TEST(RuntimeTaskRecord, FileFormHasEveryKeyInTableOrderAndReadsBack) {
  RuntimeTask task = sample_task();
  EXPECT_EQ(
      dump_compact(to_ordered(task)),
      R"({"id":"task-1","runtimeId":"rt-1","parentRuntimeId":null,"parentTaskId":null,)"
      R"("rootTaskId":"task-0","childTaskIds":["task-2","task-3"],"aggregationStatus":null,)"
      R"("taskType":"chat","status":"running","runtimeMode":"team","ownerSessionId":null,)"
      R"("intent":null,"roleId":null,"goal":"写一篇笔记","currentNode":"plan",)"
      R"("route":{"intent":"write","secondaryIntents":["research"],"goal":"","deliverables":[],)"
      R"("requiredCapabilities":[],"recommendedRole":"","requiresLongRunningTask":false,)"
      R"("requiresMultiAgent":true,"requiresHumanApproval":false,"confidence":0.75,)"
      R"("reasoning":"","source":"model"},)"
      R"("graph":[{"id":"plan","type":"plan","status":"done","title":"Plan","startedAt":10,)"
      R"("completedAt":20,"summary":"ok","error":null}],)"
      R"("artifacts":[{"id":"artifact-5","type":"file","label":"Draft","path":"/tmp/a.md",)"
      R"("metadata":{"a":2,"b":1},"payload":null,"createdAt":5}],)"
      R"("checkpoints":[{"id":"task-checkpoint-6","type":"route","nodeId":"plan",)"
      R"("summary":"routed","payload":[1,2],"createdAt":6}],)"
      R"("metadata":{"k":"v"},"lastError":null,"createdAt":1,"updatedAt":2,"startedAt":3,)"
      R"("completedAt":null})");
  // Reads from the pretty form although the compact one was compared above, so whitespace between
  // tokens is covered as well.
  auto back = from_text<RuntimeTask>(dump_pretty(to_ordered(task)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, task);
  // A list of records can itself be the top-level value, without a document around it.
  auto list = from_text<std::vector<RuntimeTask>>(dump_pretty(to_ordered(std::vector{task, task})));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 2u);

  // The value form holds the same keys, sorted.
  Json value = to_value(task);
  // `aggregationStatus` sorts first among the task's keys, while the ordered form starts with
  // `id`. The nested route is sorted in the same way.
  EXPECT_EQ(value.begin().key(), "aggregationStatus");
  EXPECT_EQ(value["route"].begin().key(), "confidence");
  EXPECT_EQ(record_io::from_value<RuntimeTask>(value).value(), task);
}

TEST(RuntimeTaskRecord, EmptyObjectAndEmptyArrayAreTheEmptyTask) {
  // The third input adds spaces around and inside the brackets, which must make no difference.
  for (std::string_view input : {"{}", "[]", " [ ] "}) {
    auto task = from_text<RuntimeTask>(input);
    ASSERT_TRUE(task) << input << ": " << task.error();
    EXPECT_EQ(*task, RuntimeTask{}) << input;
  }
  // An absent optional is written as null and never dropped, so even an empty task shows every
  // key.
  EXPECT_EQ(
      dump_compact(to_ordered(RuntimeTask{})),
      R"({"id":"","runtimeId":null,"parentRuntimeId":null,"parentTaskId":null,"rootTaskId":null,)"
      R"("childTaskIds":[],"aggregationStatus":null,"taskType":"","status":"","runtimeMode":"",)"
      R"("ownerSessionId":null,"intent":null,"roleId":null,"goal":null,"currentNode":null,)"
      R"("route":null,"graph":[],"artifacts":[],"checkpoints":[],"metadata":null,)"
      R"("lastError":null,"createdAt":0,"updatedAt":0,"startedAt":null,"completedAt":null})");
}

TEST(RuntimeTaskRecord, ReadsNullOptionalsShortArraysAndIgnoresUnknownKeys) {
  // `task_type` and `TaskType` are unknown keys and don't reach the task type. Neither do they
  // count as repeats of `taskType`.
  auto task = from_text<RuntimeTask>(
      R"({"goal":null,"runtimeId":null,"task_type":"x","TaskType":"y","createdAt":-5,)"
      R"("metadata":"text","route":{},"graph":[{}],"startedAt":null})");
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(task->goal);
  EXPECT_FALSE(task->runtime_id);
  EXPECT_EQ(task->task_type, "");
  EXPECT_EQ(task->created_at, -5);
  // Metadata takes any JSON value; here it is a bare string.
  EXPECT_EQ(task->metadata, Json("text"));
  // An empty object gives a route that is present and holds defaults, unlike null or a missing
  // key, which leave no route at all.
  EXPECT_EQ(task->route, IntentRoute{});
  EXPECT_EQ(task->graph, std::vector<RuntimeNode>{RuntimeNode{}});
  EXPECT_FALSE(task->started_at);

  auto short_array = from_text<RuntimeTask>(R"(["only-id"])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->id, "only-id");
  // Sixteen elements, so the last null lands exactly on the route, the sixteenth field. The list
  // in sixth place has to be `[]`, because child task ids may not be null.
  auto route_null = from_text<RuntimeTask>(R"(["a",null,null,null,null,[],null,"t","s","m",null,null,null,null,null,null])");
  ASSERT_TRUE(route_null) << route_null.error();
  EXPECT_FALSE(route_null->route);

  // Stops at the fifth element, metadata; the payload and creation time are left at their
  // defaults.
  auto artifact = from_text<RuntimeArtifact>(R"(["a","t","l",null,{"x":1}])");
  ASSERT_TRUE(artifact) << artifact.error();
  EXPECT_FALSE(artifact->path);
  EXPECT_EQ(artifact->metadata, (Json{{"x", 1}}));
  // `false` and `{}` are values, not absence. Only null or a missing key leaves these fields
  // empty, so presence must not be judged by truthiness.
  auto falsy = from_text<RuntimeArtifact>(R"({"metadata":false,"payload":{}})");
  ASSERT_TRUE(falsy);
  EXPECT_EQ(falsy->metadata, Json(false));
  EXPECT_EQ(falsy->payload, Json::object());

  // The checkpoint's type is also read under its second key and always written as "type".
  auto checkpoint = from_text<RuntimeCheckpoint>(R"({"checkpointType":"route","nodeId":"plan","node_id":"x"})");
  ASSERT_TRUE(checkpoint) << checkpoint.error();
  EXPECT_EQ(checkpoint->type, "route");
  EXPECT_EQ(checkpoint->node_id, "plan");
  EXPECT_EQ(dump_compact(to_ordered(*checkpoint)),
            R"({"id":"","type":"route","nodeId":"plan","summary":"","payload":null,"createdAt":0})");
}

TEST(RuntimeTaskRecord, RejectsWrongKindsRepeatsAndSurplusElements) {
  struct Case {
    std::string_view input, error;
  };
  // Integers must be written as integers: 1.0 and 1e3 are floating point even though they are
  // whole. 9223372036854775808 is 2^63, one above the largest i64, and so gets "invalid value"
  // rather than "invalid type". The two names of a checkpoint's type count as one field, hence
  // `duplicate field` in either order; both rows end at column 44 because the two keys have the
  // same total length whichever comes first.
  for (auto [input, error] : {
           Case{R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
           Case{R"({"childTaskIds":null})", "invalid type: null, expected a sequence at line 1 column 20"},
           Case{R"({"childTaskIds":["a",null]})", "invalid type: null, expected a string at line 1 column 25"},
           Case{R"({"createdAt":"123"})", "invalid type: string \"123\", expected i64 at line 1 column 18"},
           Case{R"({"createdAt":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 16"},
           Case{R"({"createdAt":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 16"},
           Case{R"({"createdAt":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
           Case{R"({"startedAt":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
           Case{R"({"graph":null})", "invalid type: null, expected a sequence at line 1 column 13"},
           Case{R"({"route":"x"})", "invalid type: string \"x\", expected struct IntentRoute at line 1 column 12"},
           Case{R"({"route":{"confidence":"1"}})", "invalid type: string \"1\", expected f64 at line 1 column 26"},
           Case{R"({"route":{"requiresMultiAgent":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 32"},
           Case{R"({"route":{"secondaryIntents":[null]}})", "invalid type: null, expected a string at line 1 column 34"},
           Case{R"({"status":"a","status":"a"})", "duplicate field `status` at line 1 column 22"},
           Case{R"({"graph":[{"id":"a","id":"a"}]})", "duplicate field `id` at line 1 column 24"},
           Case{R"({"checkpoints":[{"type":"a","checkpointType":"a"}]})", "duplicate field `type` at line 1 column 44"},
           Case{R"({"checkpoints":[{"checkpointType":"a","type":"a"}]})", "duplicate field `type` at line 1 column 44"},
           Case{R"({"artifacts":[{},{"label":"a","label":"b"},{}]})", "duplicate field `label` at line 1 column 37"},
           Case{R"("task")", "invalid type: string \"task\", expected struct RuntimeTask at line 1 column 6"},
           Case{R"(null)", "invalid type: null, expected struct RuntimeTask at line 1 column 4"},
       }) {
    auto task = from_text<RuntimeTask>(input);
    // Stops the test here if a row reads successfully, since there would be no error to take on
    // the next line.
    ASSERT_FALSE(task) << input;
    EXPECT_EQ(task.error().message(), error) << input;
  }
  // Holds 25 elements, one for each task field, and leaves the bracket open so that both endings
  // can be appended.
  const std::string full_array =
      R"(["",null,null,null,null,[],null,"","","",null,null,null,null,null,null,[],[],[],null,null,0,0,null,null)";
  ASSERT_TRUE(from_text<RuntimeTask>(full_array + "]")) << from_text<RuntimeTask>(full_array + "]").error();
  // The comma sits at size + 1 and the surplus 0 at size + 2. Surplus elements are reported where
  // they start, not where they end.
  EXPECT_EQ(from_text<RuntimeTask>(full_array + ",0]").error().message(), "trailing characters at line 1 column " + std::to_string(full_array.size() + 2));
  // A node has 8 fields, so the ninth element is the surplus one; it starts at column 34. The
  // artifact below has 7 fields and the checkpoint 6, each again given one too many.
  EXPECT_EQ(from_text<RuntimeNode>(R"(["","","","",null,null,null,null,null])").error().message(),
            "trailing characters at line 1 column 34");
  EXPECT_EQ(from_text<RuntimeArtifact>(R"(["","","",null,null,null,0,0])").error().message(),
            "trailing characters at line 1 column 28");
  EXPECT_EQ(from_text<RuntimeCheckpoint>(R"(["","","","",null,0,0])").error().message(),
            "trailing characters at line 1 column 21");
}

// IntentRoute::from_value answers with a route or nothing and gives no reason;
// record_io::from_value is the one to call when the message is wanted.
TEST(IntentRouteRecord, ValueReaderGivesNoRouteForUnreadableValues) {
  EXPECT_FALSE(IntentRoute::from_value(Json("route")));
  EXPECT_FALSE(IntentRoute::from_value(Json(nullptr)));
  EXPECT_FALSE(IntentRoute::from_value(Json{{"requiresMultiAgent", 1}}));
  // Thirteen elements for twelve fields. The first twelve all have the right kinds, so the extra
  // one alone makes the route unreadable.
  EXPECT_FALSE(IntentRoute::from_value(Json::array({"a", Json::array(), "g", Json::array(),
                                                    Json::array(), "r", false, false, false, 0.5,
                                                    "why", "src", "extra"})));
  EXPECT_EQ(IntentRoute::from_value(Json::object()), IntentRoute{});
  // Neither key matches `intent` exactly, so both are skipped and a default route results, which
  // is not the same as no route.
  EXPECT_EQ(IntentRoute::from_value(Json{{"Intent", "x"}, {"primary_intent", "y"}}), IntentRoute{});

  // Three elements reach the intent, the secondary intents and the goal; the other nine fields
  // keep their defaults.
  auto route = IntentRoute::from_value(Json::array({"write", Json::array({"a"}), "goal"}));
  ASSERT_TRUE(route);
  EXPECT_EQ(route->intent, "write");
  EXPECT_EQ(route->secondary_intents, std::vector<std::string>{"a"});
  EXPECT_EQ(route->goal, "goal");
  // A float field accepts an integer, 1 becoming 1.0, although an integer field refuses 1.0. The
  // reader sets no range either: -2 passes unchanged.
  EXPECT_EQ(IntentRoute::from_value(Json{{"confidence", 1}})->confidence, 1.0);
  EXPECT_EQ(IntentRoute::from_value(Json{{"confidence", -2}})->confidence, -2.0);

  // Of two bad entries the one whose key sorts first is reported.
  auto both_bad = record_io::from_value<IntentRoute>(Json{{"source", 1}, {"goal", 2}});
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error().message(), "invalid type: integer `2`, expected a string");

  // The value form holds all twelve keys whether or not they were set, so a default field can't go
  // missing on the way back.
  IntentRoute full;
  full.intent = "i";
  full.confidence = 0.5;
  full.requires_human_approval = true;
  Json value = full.into_value();
  EXPECT_EQ(value.size(), 12u);
  EXPECT_EQ(IntentRoute::from_value(value), full);

  // JSON has no notation for NaN, so the writer falls back to null. The original and the reread
  // route can't be compared whole, as NaN is not equal even to itself.
  IntentRoute not_finite;
  not_finite.confidence = std::numeric_limits<double>::quiet_NaN();
  std::string written = dump_compact(to_ordered(not_finite));
  EXPECT_NE(written.find(R"("confidence":null)"), std::string::npos);
  // What was written must read back: a null confidence is taken as 0.0.
  auto reread = from_text<IntentRoute>(written);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->confidence, 0.0);
  // The value reader makes the same exception. Other plain fields, such as `status` on a task,
  // refuse null.
  EXPECT_EQ(IntentRoute::from_value(Json{{"confidence", nullptr}})->confidence, 0.0);
}

TEST(RuntimeTraceRecord, ReadsNumbersForIdAndTimeAndDefaultsEverythingElse) {
  // Positional: the first and last numbers are the id and the creation time. The trace id is an
  // integer, unlike the text ids of tasks and artifacts.
  RuntimeTrace trace{1700000000000, "task-1", "rt", std::nullopt, std::nullopt, "plan", "created",
                     Json{{"b", true}, {"a", nullptr}}, 1700000000000};
  EXPECT_EQ(dump_compact(to_ordered(trace)),
            R"({"id":1700000000000,"taskId":"task-1","runtimeId":"rt","parentRuntimeId":null,)"
            R"("sourceTaskId":null,"nodeId":"plan","eventType":"created","payload":{"a":null,"b":true},)"
            R"("createdAt":1700000000000})");
  EXPECT_EQ(from_text<RuntimeTrace>(dump_pretty(to_ordered(trace))).value(), trace);

  for (std::string_view input : {"{}", "[]", R"({"task_id":"a","TaskId":"b","event_type":"c"})"}) {
    EXPECT_EQ(from_text<RuntimeTrace>(input).value(), RuntimeTrace{}) << input;
  }
  // The id and the task id are filled by position, and the seven fields after them stay at their
  // defaults.
  auto two = from_text<RuntimeTrace>(R"([7,"task"])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->id, 7);
  EXPECT_EQ(two->task_id, "task");
  // Null is accepted for the optional fields only; `taskId`, `eventType` and `createdAt` refuse it
  // in the table below. A negative time is kept as it is.
  auto nulls = from_text<RuntimeTrace>(R"({"runtimeId":null,"nodeId":null,"payload":null,"createdAt":-1})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->payload);
  EXPECT_EQ(nulls->created_at, -1);
  // A payload of `false` must survive as a value and not be taken for an absent one.
  EXPECT_EQ(from_text<RuntimeTrace>(R"({"payload":false})")->payload, Json(false));

  struct Case {
    std::string_view input, error;
  };
  // The ten-element row has one more than the trace's nine fields, and its surplus 1 stands at
  // column 37. In the repeat row the first `runtimeId` is null, yet it still counts as seen, so
  // the second is refused.
  for (auto [input, error] : {
           Case{R"({"createdAt":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 16"},
           Case{R"({"createdAt":12.0})", "invalid type: floating point `12.0`, expected i64 at line 1 column 17"},
           Case{R"({"createdAt":null})", "invalid type: null, expected i64 at line 1 column 17"},
           Case{R"({"createdAt":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
           Case{R"({"taskId":null})", "invalid type: null, expected a string at line 1 column 14"},
           Case{R"({"eventType":null})", "invalid type: null, expected a string at line 1 column 17"},
           Case{R"(["7"])", "invalid type: string \"7\", expected i64 at line 1 column 4"},
           Case{R"([0,"",null,null,null,null,"",null,0,1])", "trailing characters at line 1 column 37"},
           Case{R"({"runtimeId":null,"runtimeId":"a"})", "duplicate field `runtimeId` at line 1 column 29"},
           Case{"null", "invalid type: null, expected struct RuntimeTrace at line 1 column 4"},
       }) {
    auto read = from_text<RuntimeTrace>(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error().message(), error) << input;
  }
}

TEST(RuntimeTaskConstructors, StampIdsAndTimesFromTheClock) {
  RuntimeTrace trace = RuntimeTrace::create("task-1", "rt", std::nullopt, std::nullopt, "plan",
                                            "created", Json{{"a", 1}});
  // Both come from one reading of the clock, so they are equal and not merely close.
  EXPECT_EQ(trace.id, trace.created_at);
  EXPECT_GT(trace.id, 0);
  EXPECT_EQ(trace.node_id, "plan");

  RuntimeArtifact artifact = RuntimeArtifact::create("file", "Draft", std::nullopt, std::nullopt, Json(1));
  // Checked first because the next line cuts off the nine characters of `artifact-`. For example,
  // `artifact-1700000000000` leaves 1700000000000; an id without digits there would make stoll
  // throw.
  ASSERT_TRUE(artifact.id.starts_with("artifact-")) << artifact.id;
  std::int64_t id_time = std::stoll(artifact.id.substr(9));
  // The id comes from the unique source, which steps past the clock by one for each
  // id already made in the same millisecond; the time is a plain clock reading.
  EXPECT_LE(std::abs(artifact.created_at - id_time), 1000);

  // Checkpoints carry their own prefix, so their ids can't be mistaken for artifact ids.
  RuntimeCheckpoint checkpoint = RuntimeCheckpoint::create("route", "plan", "routed", std::nullopt);
  EXPECT_TRUE(checkpoint.id.starts_with("task-checkpoint-")) << checkpoint.id;
  EXPECT_EQ(checkpoint.node_id, "plan");

}

TEST(RuntimeSubagentRoleSpecRecord, WritesItsFiveKeysInOrder) {
  // The output schema is held as text: `{}` is written as the string "{}" in quotes, not as a
  // nested object.
  RuntimeSubagentRoleSpec role{"researcher", "find", "notes", "{}", "You research."};
  EXPECT_EQ(dump_compact(to_ordered(role)),
            R"({"roleId":"researcher","purpose":"find","handoffContract":"notes",)"
            R"("outputSchema":"{}","systemPrompt":"You research."})");
}

}  // namespace
}  // namespace vantor::runtime_records
