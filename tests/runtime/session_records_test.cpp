/*
 * Pins down how session transcript, checkpoint and tool result records are written to and read
 * from JSON text. Records leave through to_ordered and a dump and come back through from_text, and
 * the expected strings fix key order, null handling and error wording with its column. The
 * transcript reader insists on its fields, payload aside, while the other two records fill gaps
 * with default values. Moving a field within a record's table changes both the object text and the
 * meaning of array input.
 */
#include "runtime_records/session_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;

TEST(SessionRecords, FileFormsHaveEveryKeyInTableOrderAndReadBack) {
  SessionTranscriptRecord transcript{"transcript-1", "s1", "message", "user", "你好",
                                     std::nullopt, 1700000000000};
  EXPECT_EQ(dump_compact(to_ordered(transcript)),
            R"({"id":"transcript-1","sessionId":"s1","recordType":"message","role":"user",)"
            R"("content":"你好","payload":null,"createdAt":1700000000000})");

  SessionCheckpointRecord checkpoint;
  checkpoint.id = "checkpoint-2";
  checkpoint.session_id = "s1";
  checkpoint.runtime_id = "rt";
  checkpoint.checkpoint_type = "chat.tool_confirm_request";
  // The keys go in as z, a and come out as a, z: a record's own keys follow its table, but a
  // nested payload is a Json object, which sorts its keys.
  checkpoint.payload = Json{{"z", 1}, {"a", Json::array()}};
  checkpoint.created_at = 2;
  EXPECT_EQ(dump_compact(to_ordered(checkpoint)),
            R"({"id":"checkpoint-2","sessionId":"s1","runtimeId":"rt","parentRuntimeId":null,)"
            R"("sourceTaskId":null,"checkpointType":"chat.tool_confirm_request","summary":"",)"
            R"("payload":{"a":[],"z":1},"createdAt":2})");

  SessionToolResultRecord result;
  result.id = "tool-result-3";
  result.call_id = "call-1";
  result.tool_name = "read";
  result.success = true;
  result.result_text = "全文";
  result.original_chars = 2;
  result.created_at = 3;
  result.updated_at = 4;
  EXPECT_EQ(dump_compact(to_ordered(result)),
            R"({"id":"tool-result-3","sessionId":"","runtimeId":null,"parentRuntimeId":null,)"
            R"("sourceTaskId":null,"callId":"call-1","toolName":"read","command":null,"success":true,)"
            R"("resultText":"全文","summaryText":null,"promptText":null,"originalChars":2,)"
            R"("promptChars":null,"truncated":false,"payload":null,"createdAt":3,"updatedAt":4})");

  // The exact text above covered an absent payload. An array here makes the round trip carry a
  // filled one, while result still goes out with null and must come back empty.
  transcript.payload = Json::array({1, "x"});
  EXPECT_EQ(from_text<SessionTranscriptRecord>(dump_pretty(to_ordered(transcript))).value(), transcript);
  EXPECT_EQ(from_text<SessionCheckpointRecord>(dump_pretty(to_ordered(checkpoint))).value(), checkpoint);
  EXPECT_EQ(from_text<SessionToolResultRecord>(dump_pretty(to_ordered(result))).value(), result);
  // to_value gives the sorted form, so callId comes first, although the ordered text starts with
  // id.
  EXPECT_EQ(record_io::to_value(result).begin().key(), "callId");
}

TEST(SessionRecords, SessionFileLineLeadsWithItsTypeTag) {
  SessionToolResultRecord result;
  result.id = "tool-result-1";
  OrderedJson line = OrderedJson::object();
  // OrderedJson keeps insertion order, so the tag has to be set before the record's keys are
  // copied in; set afterwards, it would end the line instead of leading it.
  line["type"] = "toolResult";
  OrderedJson record = to_ordered(result);
  for (auto& [key, value] : record.items()) line[key] = value;
  std::string text = dump_compact(line);
  EXPECT_TRUE(text.starts_with(R"({"type":"toolResult","id":"tool-result-1","sessionId":"")")) << text;
  // The tag is an unknown key to the record reader.
  EXPECT_EQ(from_text<SessionToolResultRecord>(text).value(), result);
}

TEST(SessionRecords, TranscriptRequiresAllButItsPayload) {
  struct Case {
    std::string_view input, error;
  };
  // Columns count from 1 and tell where reading stopped: in {"id":null} the null fills columns 7
  // to 10, hence column 10. Missing fields are reported at the closing brace in table order, so
  // the input lacking both id and createdAt names id. An array must have exactly seven elements;
  // in the one with eight, the extra 2 sits at column 29.
  for (auto [input, error] : {
           Case{"{}", "missing field `id` at line 1 column 2"},
           Case{R"({"id":"a","sessionId":"s","recordType":"m","content":"c","createdAt":1})",
                "missing field `role` at line 1 column 71"},
           Case{R"({"sessionId":"s","recordType":"m","role":"r","content":"c"})",
                "missing field `id` at line 1 column 59"},
           Case{R"({"id":"a","sessionId":"s","recordType":"m","role":"r","content":"c","createdAt":"1"})",
                "invalid type: string \"1\", expected i64 at line 1 column 83"},
           Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
           Case{R"(["a","s","m","r","c",null])",
                "invalid length 6, expected struct SessionTranscriptRecord with 7 elements at line 1 column 26"},
           Case{"[]", "invalid length 0, expected struct SessionTranscriptRecord with 7 elements at line 1 column 2"},
           Case{R"(["a","s","m","r","c",null,1,2])", "trailing characters at line 1 column 29"},
           Case{"null", "invalid type: null, expected struct SessionTranscriptRecord at line 1 column 4"},
       }) {
    auto read = from_text<SessionTranscriptRecord>(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error().message(), error) << input;
  }
  // An omitted payload, an explicit null and a null in the sixth array position all read as an
  // empty optional.
  for (std::string_view input :
       {R"({"id":"a","sessionId":"s","recordType":"m","role":"r","content":"c","createdAt":1})",
        R"({"id":"a","sessionId":"s","recordType":"m","role":"r","content":"c","createdAt":1,"payload":null})",
        R"(["a","s","m","r","c",null,1])"}) {
    auto read = from_text<SessionTranscriptRecord>(input);
    ASSERT_TRUE(read) << input << ": " << read.error();
    EXPECT_FALSE(read->payload) << input;
  }
}

TEST(SessionRecords, CheckpointAndToolResultTakeEmptyValuesForMissingKeys) {
  for (std::string_view input : {"{}", "[]"}) {
    EXPECT_EQ(from_text<SessionCheckpointRecord>(input).value(), SessionCheckpointRecord{}) << input;
    EXPECT_EQ(from_text<SessionToolResultRecord>(input).value(), SessionToolResultRecord{}) << input;
  }
  // Only "checkpointType" names the session checkpoint's kind.
  auto checkpoint = from_text<SessionCheckpointRecord>(R"({"type":"route","createdAt":-1})");
  // The unknown key type is skipped rather than refused, so checkpoint_type keeps its empty
  // default.
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->checkpoint_type, "");
  EXPECT_EQ(checkpoint->created_at, -1);
  // Keys match by their exact camelCase spelling. None of these three is known, so the record
  // equals a default one.
  auto snake = from_text<SessionToolResultRecord>(R"({"tool_name":"a","ToolName":"b","call_id":"c"})");
  EXPECT_EQ(snake.value(), SessionToolResultRecord{});

  // Array elements fill fields by table position: the seventh is toolName, the eighth command, the
  // ninth success. Input that ends there leaves the remaining fields at their defaults.
  auto nine = from_text<SessionToolResultRecord>(R"(["i","s",null,null,null,"c","t",null,true])");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_TRUE(nine->success);
  EXPECT_EQ(nine->tool_name, "t");
  EXPECT_FALSE(nine->result_text);

  auto nulls = from_text<SessionToolResultRecord>(
      R"({"runtimeId":null,"command":null,"resultText":null,"originalChars":null,"promptChars":12,"payload":5})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->original_chars);
  EXPECT_EQ(nulls->prompt_chars, 12);
  EXPECT_EQ(nulls->payload, Json(5));

  struct Case {
    std::string_view input, error;
  };
  // Defaults stand in for missing keys, not for wrong values, so null fails for plain bool and
  // string fields. A repeated key fails even with an equal value, at column 32, where the second
  // key ends and before its value is read. In the all-null array the id in first place already
  // fails.
  for (auto [input, error] : {
           Case{R"({"success":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
           Case{R"({"truncated":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
           Case{R"({"success":null})", "invalid type: null, expected a boolean at line 1 column 15"},
           Case{R"({"originalChars":12.5})", "invalid type: floating point `12.5`, expected i64 at line 1 column 21"},
           Case{R"({"callId":null})", "invalid type: null, expected a string at line 1 column 14"},
           Case{R"({"summaryText":"a","summaryText":"a"})", "duplicate field `summaryText` at line 1 column 32"},
           Case{R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
                "invalid type: null, expected a string at line 1 column 5"},
       }) {
    auto read = from_text<SessionToolResultRecord>(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error().message(), error) << input;
  }
  // The tool result table has 18 fields, so the nineteenth element, at column 80, is trailing.
  EXPECT_EQ(from_text<SessionToolResultRecord>(
                R"(["","",null,null,null,"","",null,false,null,null,null,null,null,false,null,0,0,0])")
                .error().message(),
            "trailing characters at line 1 column 80");
  // With nine checkpoint fields, the tenth element at column 36 is the surplus one.
  EXPECT_EQ(from_text<SessionCheckpointRecord>(R"(["","",null,null,null,"","",null,0,0])").error().message(),
            "trailing characters at line 1 column 36");
  EXPECT_EQ(from_text<SessionCheckpointRecord>(R"({"summary":"a","summary":"a"})").error().message(),
            "duplicate field `summary` at line 1 column 24");
  // A missing summary reads as empty text, yet a null one is refused, because the field is not
  // optional.
  EXPECT_EQ(from_text<SessionCheckpointRecord>(R"({"summary":null})").error().message(),
            "invalid type: null, expected a string at line 1 column 15");
}

}  // namespace
}  // namespace vantor::runtime_records
