/*
 * Checks the JSON that runtime events produce and the one payload read back here, the approval
 * resolution. Payload structs are built by create or by aggregate initialization, turned into a
 * JSON value with to_value, and placed in an envelope that to_ordered then writes in its fixed key
 * order. Two forms are compared throughout: to_ordered keeps the declared field order, to_value
 * sorts keys. The last test covers the reader, where both keys are mandatory and errors carry no
 * text position because the input is already a parsed value.
 */
#include "event_contracts/runtime_events.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "record_io/codec.h"

namespace vantor::event_contracts {
namespace {

using record_io::to_ordered;
using record_io::to_value;

TEST(RuntimeEventEnvelope, KeepsItsSevenKeysInOrderAndThePayloadUnchanged) {
  // Read before create, so the envelope's own clock reading can be bounded from below; the exact
  // value can't be known in advance.
  std::int64_t before = now_ms();
  RuntimeEventEnvelope bare = RuntimeEventEnvelope::create(
      "runtime:done", std::nullopt, std::nullopt, std::nullopt, std::nullopt, Json::array({1, "x"}));
  EXPECT_GE(bare.timestamp, before);
  // Overwrites the clock reading with a fixed number, as the whole text is compared next.
  bare.timestamp = 42;
  EXPECT_EQ(dump_compact(to_ordered(bare)),
            R"({"eventType":"runtime:done","sessionId":null,"taskId":null,"runtimeId":null,)"
            R"("parentRuntimeId":null,"payload":[1,"x"],"timestamp":42})");

  RuntimeToolCallPayload call = RuntimeToolCallPayload::create(
      "call-1", "read", Json{{"path", "a.md"}, {"limit", 5}}, "");
  RuntimeEventEnvelope envelope = RuntimeEventEnvelope::create(
      "runtime:tool-start", "s1", "task-1", "rt-1", "rt-0", to_value(call));
  envelope.timestamp = 7;
  // The payload went through a JSON value, so its keys come out sorted.
  EXPECT_EQ(dump_compact(to_ordered(envelope)),
            R"({"eventType":"runtime:tool-start","sessionId":"s1","taskId":"task-1",)"
            R"("runtimeId":"rt-1","parentRuntimeId":"rt-0","payload":{"callId":"call-1",)"
            R"("description":"","input":{"limit":5,"path":"a.md"},"name":"read"},"timestamp":7})");
  // The payload need not be an object: a bare string is written in place, just as the array was
  // above.
  EXPECT_EQ(dump_compact(to_ordered(RuntimeEventEnvelope{"e", {}, {}, {}, {}, Json("text"), 1})),
            R"({"eventType":"e","sessionId":null,"taskId":null,"runtimeId":null,)"
            R"("parentRuntimeId":null,"payload":"text","timestamp":1})");
}

TEST(RuntimeEventPayloads, ToolOutputsAndApprovalDetailsLeaveOutAbsentKeys) {
  // The empty third member means `partial` is absent, and its key is then left out. Most optional
  // fields in these events are written as null instead, so the two behaviours must not be swapped.
  RuntimeToolResultPayload final_result =
      RuntimeToolResultPayload::create("call-1", "read", RuntimeToolOutputPayload{false, "failed", {}});
  EXPECT_EQ(dump_compact(to_value(final_result)),
            R"({"callId":"call-1","name":"read","output":{"content":"failed","success":false}})");
  // Same payload in declared order: `success` comes before `content` here, after it in the sorted
  // form above.
  EXPECT_EQ(dump_compact(to_ordered(final_result)),
            R"({"callId":"call-1","name":"read","output":{"success":false,"content":"failed"}})");
  RuntimeToolResultPayload partial{"call-1", "read", RuntimeToolOutputPayload{true, "half", true}};
  EXPECT_EQ(dump_compact(to_value(partial)),
            R"({"callId":"call-1","name":"read","output":{"content":"half","partial":true,"success":true}})");

  RuntimeApprovalDetails details{"tool", "运行命令", "rm -rf build", std::nullopt};
  EXPECT_EQ(dump_compact(to_ordered(details)),
            R"({"type":"tool","title":"运行命令","description":"rm -rf build"})");
  // `impact` follows the same rule as `partial`: no key while absent, a trailing key once set.
  details.impact = "deletes files";
  RuntimeApprovalRequestPayload request{"call-2", "shell", details};
  EXPECT_EQ(dump_compact(to_ordered(request)),
            R"({"callId":"call-2","name":"shell","details":{"type":"tool","title":"运行命令",)"
            R"("description":"rm -rf build","impact":"deletes files"}})");

  // The approval request becomes a plain JSON value inside the checkpoint, so its nested details
  // stay reachable by key.
  auto checkpoint = RuntimeCheckpointPayload::create("chat.tool_confirm_request",
                                                     "runtime approval requested", to_value(request));
  EXPECT_EQ(to_value(checkpoint)["payload"]["details"]["impact"], "deletes files");
  // An absent checkpoint payload still writes its key, as null.
  EXPECT_EQ(dump_compact(to_ordered(RuntimeCheckpointPayload::create("route", "s", std::nullopt))),
            R"({"checkpointType":"route","summary":"s","payload":null})");

  auto node = RuntimeTaskNodeChangedPayload::create("plan", "done", "ok", std::nullopt);
  EXPECT_EQ(dump_compact(to_ordered(node)),
            R"({"nodeId":"plan","status":"done","summary":"ok","error":null})");
}

TEST(RuntimeEventPayloads, SubagentPayloadCarriesItsResultOnlyWhenFinished) {
  // The fifth argument is the child session id, absent here. The status, summary and error keys
  // are not arguments of create; they start empty and are written as null.
  auto started = RuntimeSubagentEventPayload::create("researcher", "team", "rt-2", "task-2",
                                                     std::nullopt, "task-1");
  EXPECT_EQ(dump_compact(to_ordered(started)),
            R"({"roleId":"researcher","runtimeMode":"team","childRuntimeId":"rt-2",)"
            R"("childTaskId":"task-2","childSessionId":null,"parentTaskId":"task-1",)"
            R"("status":null,"summary":null,"error":null})");
  // with_result returns a copy with the outcome filled in. The identity fields carry over, and
  // `started` itself keeps its empty status, which the checks below rely on.
  auto finished = started.with_result("completed", "done", std::nullopt);
  EXPECT_EQ(finished.status, "completed");
  EXPECT_EQ(finished.summary, "done");
  EXPECT_FALSE(finished.error);
  EXPECT_FALSE(started.status);
  EXPECT_EQ(finished.role_id, "researcher");
}

TEST(RuntimeApprovalResolution, BothKeysAreRequiredAndConfirmedIsABoolean) {
  using record_io::from_value;
  // The unknown `extra` key is ignored in an object, whereas a surplus array element is refused
  // further down.
  auto object = from_value<RuntimeApprovalResolutionPayload>(
      Json{{"callId", "call-1"}, {"confirmed", true}, {"extra", 1}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (RuntimeApprovalResolutionPayload{"call-1", true}));
  auto array = from_value<RuntimeApprovalResolutionPayload>(Json::array({"call-2", false}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->call_id, "call-2");

  struct Case {
    Json input;
    std::string_view error;
  };
  // With both keys gone, the first declared one, `callId`, is reported. Nothing is coerced: the
  // text "true" and the number 1 are not booleans. Too few and too many array elements give
  // different messages: length 1 names the struct and its 2 elements, length 3 only asks for
  // fewer.
  for (const auto& [input, error] : std::vector<Case>{
           {Json{{"callId", "c"}}, "missing field `confirmed`"},
           {Json::object(), "missing field `callId`"},
           {Json{{"callId", "c"}, {"confirmed", "true"}}, "invalid type: string \"true\", expected a boolean"},
           {Json{{"callId", "c"}, {"confirmed", 1}}, "invalid type: integer `1`, expected a boolean"},
           {Json::array({"c"}), "invalid length 1, expected struct RuntimeApprovalResolutionPayload with 2 elements"},
           {Json::array({"c", true, 1}), "invalid length 3, expected fewer elements in array"},
           {Json("c"), "invalid type: string \"c\", expected struct RuntimeApprovalResolutionPayload"},
       }) {
    auto read = from_value<RuntimeApprovalResolutionPayload>(input);
    ASSERT_FALSE(read) << input.dump();
    EXPECT_EQ(read.error().message(), error) << input.dump();
  }
}

}  // namespace
}  // namespace vantor::event_contracts
