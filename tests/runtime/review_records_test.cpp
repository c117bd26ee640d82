/*
 * Pins the JSON form of ReviewDocketRecord and ReviewDecisionRecord through the shared codec:
 * to_ordered plus a dump gives text, and from_text turns text back into a record or an error with
 * a position. The tests go from default records, through filled ones that must compare equal after
 * a round trip, to inputs that must be refused with an exact message. The key order in the
 * expected strings is also the element order of the array form, so reordering a record's fields
 * changes both.
 */
#include "runtime_records/review.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;

TEST(ReviewRecords, EmptyRecordsReadFromObjectsAndArraysAndWriteEveryKey) {
  // The third input uses `created_at` and `Status`, near misses of `createdAt` and `status`. Keys
  // match exactly and unknown ones are skipped, so the record stays at its defaults.
  for (std::string_view input : {"{}", "[]", R"({"created_at":5,"Status":"x"})"}) {
    EXPECT_EQ(from_text<ReviewDocketRecord>(input).value(), ReviewDocketRecord{}) << input;
    EXPECT_EQ(from_text<ReviewDecisionRecord>(input).value(), ReviewDecisionRecord{}) << input;
  }
  EXPECT_EQ(dump_compact(to_ordered(ReviewDocketRecord{})),
            R"({"id":"","sourceKind":"","sourceId":null,"sessionId":null,"taskId":null,"title":"",)"
            R"("summary":"","body":"","decisionType":"","priority":"","status":"","riskLevel":"",)"
            R"("proposedAction":null,"evidenceRefs":[],"artifactRefs":[],"options":[],)"
            R"("createdByAgentId":null,"assignedToUserId":null,"expiresAt":null,"createdAt":0,)"
            R"("updatedAt":0,"decidedAt":null})");
  EXPECT_EQ(dump_compact(to_ordered(ReviewDecisionRecord{})),
            R"({"id":"","docketId":"","decision":"","comment":null,"selectedOptionId":null,)"
            R"("patch":null,"decidedAt":0})");
}

TEST(ReviewRecords, FilledRecordsReadBackWithFreeValuesUnchanged) {
  ReviewDocketRecord docket;
  docket.id = "docket-1";
  docket.source_kind = "team_review";
  docket.session_id = "collab-1";
  docket.title = "审阅草稿";
  docket.priority = "high";
  docket.status = "pending";
  docket.proposed_action = Json{{"type", "publish"}};
  // Evidence references hold free JSON of mixed kinds, null included, while artifact references
  // must be strings: `[1]` is refused for them below.
  docket.evidence_refs = {"doc", Json{{"b", 1}, {"a", 2}}, 3, nullptr};
  docket.artifact_refs = {"artifact-1"};
  docket.options = {Json{{"id", "approve"}}};
  docket.expires_at = -1;
  docket.created_at = 10;
  docket.updated_at = 11;
  auto back = from_text<ReviewDocketRecord>(dump_pretty(to_ordered(docket)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, docket);
  // The record's own keys follow the field order, but an object held as a free value sorts its
  // keys, so `b`, `a` comes out as `a`, `b`.
  EXPECT_NE(dump_compact(to_ordered(docket)).find(R"("evidenceRefs":["doc",{"a":2,"b":1},3,null])"),
            std::string::npos);

  // The docket id names nothing that exists here: reading a decision checks its shape, not that
  // its docket is present.
  ReviewDecisionRecord decision{"decision-1", "missing-docket", "approve", std::nullopt, "approve",
                                Json::array({1}), 12};
  EXPECT_EQ(dump_compact(to_ordered(decision)),
            R"({"id":"decision-1","docketId":"missing-docket","decision":"approve","comment":null,)"
            R"("selectedOptionId":"approve","patch":[1],"decidedAt":12})");
  EXPECT_EQ(from_text<ReviewDecisionRecord>(dump_pretty(to_ordered(decision))).value(), decision);

  // Array elements fill fields by position and the rest keep their defaults: `d` is the id, `kind`
  // the source kind, null the absent source id.
  auto short_docket = from_text<ReviewDocketRecord>(R"(["d","kind",null])");
  ASSERT_TRUE(short_docket) << short_docket.error();
  EXPECT_EQ(short_docket->source_kind, "kind");
  EXPECT_FALSE(short_docket->source_id);
  auto nulls = from_text<ReviewDocketRecord>(R"({"expiresAt":null,"decidedAt":null,"proposedAction":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, ReviewDocketRecord{});
}

TEST(ReviewRecords, RejectWrongKindsNullsInPlainFieldsAndRepeats) {
  struct Case {
    bool docket;
    std::string_view input, error;
  };
  // A wrong scalar is reported at its last character: the null in the first row spans columns 22
  // to 25. A map in place of a list is reported at its opening brace, a repeated key at that key's
  // closing quote.
  for (auto [is_docket, input, error] : {
           Case{true, R"(["d","k","s","x","t",null])", "invalid type: null, expected a string at line 1 column 25"},
           Case{true, R"({"artifactRefs":[1]})", "invalid type: integer `1`, expected a string at line 1 column 18"},
           Case{true, R"({"artifactRefs":[null]})", "invalid type: null, expected a string at line 1 column 21"},
           Case{true, R"({"options":null})", "invalid type: null, expected a sequence at line 1 column 15"},
           Case{true, R"({"options":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
           Case{true, R"({"priority":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
           Case{true, R"({"createdAt":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
           Case{true, R"({"createdAt":"15"})", "invalid type: string \"15\", expected i64 at line 1 column 17"},
           Case{true, R"({"status":"a","status":"a"})", "duplicate field `status` at line 1 column 22"},
           Case{false, R"({"decidedAt":null})", "invalid type: null, expected i64 at line 1 column 17"},
           Case{false, R"(["","","",null,null,null,0,0])", "trailing characters at line 1 column 28"},
       }) {
    std::string actual = is_docket ? from_text<ReviewDocketRecord>(input).error().message()
                                   : from_text<ReviewDecisionRecord>(input).error().message();
    EXPECT_EQ(actual, error) << input;
  }
  // Twenty-two elements, one per docket field, with the bracket left open so the text can be
  // closed as it is or first given a 23rd element.
  std::string docket_22 =
      R"(["","",null,null,null,"","","","","","","",null,[],[],[],null,null,null,0,0,null)";
  ASSERT_TRUE(from_text<ReviewDocketRecord>(docket_22 + "]"));
  EXPECT_TRUE(from_text<ReviewDocketRecord>(docket_22 + ",0]").error().message().starts_with("trailing characters"));
}

}  // namespace
}  // namespace vantor::runtime_records
