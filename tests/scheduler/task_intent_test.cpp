/*
 * Checks how the scheduler's task records are read from and written to JSON. Parsed text goes
 * through read_task_intent and is compared with a filled record or an exact error message. Output
 * of to_value_json is mostly compared as compact text, so key order and the spelling of absent
 * values count too. The two directions meet in a round trip, where a written intent must read back
 * equal. Preview results are only written here, and the copying and moving ways of writing them
 * must agree.
 */
#include "scheduler/task_intent.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::scheduler::task_policy {
namespace intent_test {

// Json::parse throws on malformed text, so a typo in a test literal ends the test with an
// exception and can't pass for an error of the reader.
Json intent_json(std::string_view text) { return Json::parse(text); }

TEST(TaskIntentRead, EmptyObjectGivesEmptyTextsAndNoOptionalValues) {
  auto intent = read_task_intent(Json::object());
  ASSERT_TRUE(intent.has_value()) << intent.error();
  // A missing key is no error. The field keeps its default, so the result equals a fresh record.
  EXPECT_EQ(*intent, TaskIntentSchema{});
  EXPECT_TRUE(intent->kind.empty() && intent->name.empty() && intent->owner_scope.empty());
  EXPECT_FALSE(intent->cron || intent->metadata || intent->weekdays || intent->interval_minutes);
}

// A plain text such as kind refuses null, while an optional value takes null as absent. A number
// must be an integer that fits a signed 64-bit value: -5 passes, but "30", 30.0 and
// 18446744073709551615 (2^64 - 1) do not. Keys match by exact spelling, so interval_minutes and
// IntervalMinutes are skipped whatever they hold.
TEST(TaskIntentRead, ValueKindsAreCheckedStrictlyAndUnknownSpellingsSkipped) {
  struct Case {
    std::string_view input;
    bool ok;
  };
  for (auto [input, ok] : {Case{R"({"kind":null})", false}, Case{R"({"kind":5})", false},
                           Case{R"({"cron":null})", true}, Case{R"({"cron":5})", false},
                           Case{R"({"intervalMinutes":"30"})", false},
                           Case{R"({"intervalMinutes":30.0})", false},
                           Case{R"({"intervalMinutes":18446744073709551615})", false},
                           Case{R"({"intervalMinutes":-5})", true},
                           Case{R"({"weekdays":[1,"2"]})", false}, Case{R"({"weekdays":1})", false},
                           Case{R"({"interval_minutes":"x","IntervalMinutes":[]})", true},
                           Case{R"({"metadata":[1,{"x":null}]})", true}, Case{"5", false},
                           Case{R"("intent")", false}}) {
    auto intent = read_task_intent(intent_json(input));
    EXPECT_EQ(intent.has_value(), ok) << input << " -> " << (intent ? "read" : intent.error());
  }
  // The wording is compared in full: strings appear in double quotes and numbers in backticks,
  // followed by the expected type.
  EXPECT_EQ(read_task_intent(intent_json(R"({"intervalMinutes":"30"})")).error().message(),
            "invalid type: string \"30\", expected i64");
  EXPECT_EQ(read_task_intent(intent_json("5")).error().message(),
            "invalid type: integer `5`, expected struct TaskIntentSchema");

  // Reading checks types, not meaning, so the repeated weekday, the weekday 8, the negative
  // interval and the spaces survive. Both spellings of the interval are present to tell them
  // apart: 30 would mean the wrong key was read.
  auto kept = read_task_intent(intent_json(R"({"interval_minutes":30,"weekdays":[1,1,8],"intervalMinutes":-5,
                                               "name":"  x ","cron":null})"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->interval_minutes, -5);
  EXPECT_EQ(kept->weekdays, (std::vector<std::int64_t>{1, 1, 8}));
  EXPECT_EQ(kept->name, "  x ");
  EXPECT_FALSE(kept->cron.has_value());
}

TEST(TaskIntentRead, ArrayIsReadByPositionAndMayNotBeLongerThanTheRecord) {
  // Slot 3 is optional and may be null. The array stops after six slots, and the fields behind
  // them keep their defaults.
  auto intent = read_task_intent(intent_json(R"(["long_cycle","i","n",null,"g","publish"])"));
  ASSERT_TRUE(intent.has_value()) << intent.error();
  EXPECT_EQ(intent->kind, "long_cycle");
  EXPECT_EQ(intent->name, "n");
  EXPECT_EQ(intent->goal, "g");
  EXPECT_EQ(intent->action_type, "publish");
  EXPECT_TRUE(intent->owner_scope.empty());

  Json too_long = Json::array();
  for (int i = 0; i < 24; ++i) too_long.push_back(nullptr);
  // These slots are plain texts that refuse null. Without the empty strings the array would fail
  // on its content, and the length limit would go untested.
  too_long[0] = too_long[1] = too_long[2] = too_long[5] = too_long[6] = "";
  EXPECT_FALSE(read_task_intent(too_long).has_value());
  // Dropping the last slot leaves 23, the number of fields in the record. The same array now
  // passes, so its length was the only reason for the refusal.
  too_long.erase(23);
  EXPECT_TRUE(read_task_intent(too_long).has_value());
}

TEST(TaskIntentWrite, EveryKeyIsWrittenSortedAndReadsBackTheSame) {
  TaskIntentSchema intent;
  intent.kind = "scheduled";
  intent.name = "Weekly post";
  intent.weekdays = std::vector<std::int64_t>{1, 5};
  // Zero is a set value and must come out as 0, not as null like the unset ones.
  intent.interval_minutes = 0;
  intent.metadata = Json::parse(R"({"b":1,"a":2})");
  const Json written = to_value_json(intent);
  EXPECT_EQ(dump_compact(written),
            R"({"actionType":"","createdBy":null,"creatorMode":null,"cron":null,"goal":null,"intent":"",)"
            R"("intervalMinutes":0,"kind":"scheduled","metadata":{"a":2,"b":1},"missedRunPolicy":null,)"
            R"("mode":null,"name":"Weekly post","objective":null,"ownerScope":"","prompt":null,)"
            R"("riskRationale":null,"runAt":null,"stepPrompt":null,"time":null,"timezone":null,)"
            R"("totalRounds":null,"weekdays":[1,5],"window":null})");
  auto back = read_task_intent(written);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, intent);
}

TEST(TaskPreviewResultWrite, NestedRecordsAndDecisionAreWrittenAsPlainValues) {
  TaskPreviewResult result;
  result.decision = "ok";
  result.policy_decision = TaskPolicyDecisionKind::require_confirm;
  result.normalized.kind = "scheduled";
  result.normalized.mode = "interval";
  result.normalized.interval_minutes = 60;
  const Json written = to_value_json(result);
  EXPECT_EQ(written.at("policyDecision"), "require_confirm");
  // An empty list is written as [], whereas an unset optional value becomes null.
  EXPECT_EQ(written.at("conflictTasks"), Json::array());
  EXPECT_TRUE(written.at("normalized").at("time").is_null());
  // Unset values are written as null and so count towards these sizes.
  EXPECT_EQ(written.at("normalized").size(), 12u);
  EXPECT_EQ(written.size(), 11u);

  TaskConflictSummary conflict;
  conflict.definition_id = "d1";
  conflict.action_type = "";
  conflict.lifecycle_state = "active";
  EXPECT_EQ(dump_compact(to_value_json(conflict)),
            R"({"actionType":"","definitionId":"d1","lifecycleState":"active","nextDueAt":null,)"
            R"("ownerScope":null,"requiresConfirmation":false,"title":"","triggerKind":""})");
  // This list is kept by hand, so a new decision kind must be added here to be covered.
  for (auto kind : {TaskPolicyDecisionKind::allow, TaskPolicyDecisionKind::require_confirm,
                    TaskPolicyDecisionKind::reject}) {
    EXPECT_FALSE(policy_decision_text(kind).empty());
  }
  EXPECT_EQ(policy_decision_text(TaskPolicyDecisionKind::reject), "reject");
}

// An answer takes the preview's value with its texts moved out: byte for byte what the
// codec writes of the same preview, for a bare preview and for one with every optional
// value, list and nested record filled in.
TEST(TaskPreviewResultWrite, MovedOutValueIsTheCodecsValue) {
  TaskPreviewResult bare;
  TaskPreviewResult full;
  full.decision = "conflict";
  full.policy_decision = TaskPolicyDecisionKind::reject;
  // Eighty characters exceed what common string implementations store inside the object, so a move
  // hands over heap storage.
  full.preview_token = std::string(80, 't');
  full.preview_run_at = "1900000000000";
  full.policy_warnings = {"频率过高", std::string(40, 'w')};
  full.rejection_reasons = {"重复任务", "\"quoted\"\n"};
  TaskConflictSummary conflict;
  conflict.definition_id = "jobdef-1";
  conflict.owner_scope = "owner:1";
  conflict.next_due_at = "1900000000001";
  conflict.requires_confirmation = true;
  full.conflict_tasks = {conflict, TaskConflictSummary{}};
  full.requires_confirmation = true;
  full.definition_fingerprint = std::string(64, 'f');
  full.policy_signature = std::string(64, 's');
  full.normalized = NormalizedTaskSpec{.kind = "long_cycle",
                                       .mode = "weekly",
                                       .interval_minutes = -5,
                                       .time = "09:30",
                                       .weekdays = std::vector<std::int64_t>{0, 3, 6},
                                       .run_at = "2030-01-01T00:00:00Z",
                                       .next_due_at = "1900000000002",
                                       .preview_label = "每周一次",
                                       .frequency_minutes = 10080,
                                       .progression_kind = "multi_round",
                                       .total_rounds = 7,
                                       .missed_run_policy = "skip"};
  // Covers the third state of weekdays: absent in bare, filled in full, and present but empty
  // here, which must not turn into null.
  TaskPreviewResult empty_weekdays = full;
  empty_weekdays.normalized.weekdays = std::vector<std::int64_t>{};
  for (const TaskPreviewResult& preview : {bare, full, empty_weekdays}) {
    // The loop element is const and is needed again for the comparison, so a copy is given up to
    // the move.
    TaskPreviewResult moved_from = preview;
    const Json moved = to_value_json(std::move(moved_from));
    EXPECT_EQ(moved, to_value_json(preview));
    // Json equality treats 1 and 1.0 as equal. Comparing the text as well catches a number written
    // with another type.
    EXPECT_EQ(dump_compact(moved), dump_compact(to_value_json(preview)));
  }
}

}  // namespace intent_test
}  // namespace vantor::scheduler::task_policy
