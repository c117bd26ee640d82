/*
 * Runs preview_task_intent against fixed times, so due times, tokens and signatures can be
 * compared exactly. Most tests start from interval_intent, change the fields under study and add
 * stored definitions where drafts, conflicts or cooldowns matter. They go through preview_ok,
 * which expects success, while tests of schedule errors call the function directly to see the
 * message. A fingerprint taken from one preview is put into a stored definition to make it count
 * as the same task in the next. The tests share no records, but one changes the process's time
 * zone for a while.
 */
#include "scheduler/task_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "job_definitions/task_policy.h"

namespace vantor::scheduler::task_policy {
namespace preview_test {

using runtime_records::KestrixJobDefinitionRecord;

// Monday 2026-01-05 10:00 UTC.
constexpr std::int64_t kMondayTenUtc = 1767607200000;
// Times are epoch milliseconds: a minute is 60 * 1000 and a day 24 * 60 * 60 * 1000.
constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kDay = 86400000;

// With 60 minutes and no stored definitions this intent is allowed without warnings, so a test
// that changes one field can put a different outcome down to that field. Zone, creator mode,
// rationale and rounds stay unset.
TaskIntentSchema interval_intent(std::int64_t minutes) {
  TaskIntentSchema intent;
  intent.kind = "scheduled";
  intent.name = "Morning digest";
  intent.action_type = "kestrix_prompt";
  intent.owner_scope = "manual:kestrix";
  intent.prompt = "summarise the news";
  intent.mode = "interval";
  intent.interval_minutes = minutes;
  return intent;
}

// The result counts as active, since it is enabled and not waiting for confirmation. It has no due
// time, fingerprint or owner context until a test sets them. The action type lives in the payload,
// where the preview looks for it.
KestrixJobDefinitionRecord stored_definition(std::string id, std::optional<std::string> scope,
                                             std::string action_type) {
  KestrixJobDefinitionRecord definition;
  definition.id = std::move(id);
  definition.kind = "scheduled";
  definition.title = "Other task";
  definition.enabled = true;
  definition.trigger_kind = "daily";
  definition.owner_scope = std::move(scope);
  definition.payload = Json{{"actionType", std::move(action_type)}};
  return definition;
}

// Trust defaults to unverified, so a test has to ask for the front end's rights explicitly.
TaskPreviewResult preview_ok(std::span<const KestrixJobDefinitionRecord> definitions, const TaskIntentSchema& intent,
                             std::int64_t now = kMondayTenUtc, CreatorTrust trust = CreatorTrust::unverified) {
  auto result = preview_task_intent(definitions, intent, now, trust);
  // The error is streamed only when the check fails, so error() is not called on a successful
  // result. An ASSERT can't be used here because it needs a function that returns void. A failed
  // preview is therefore recorded and the caller goes on with an empty result.
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(TaskPreviewResult{});
}

// Sets TZ for one scope and puts the previous value back.
class PreviewScopedTz {
 public:
  explicit PreviewScopedTz(const char* value) {
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", value, 1);
  }
  // A TZ that was absent is removed again. Setting it to an empty string instead would not be the
  // same, since an empty TZ commonly means UTC.
  ~PreviewScopedTz() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(TaskPreview, PlainIntervalTaskIsAllowedWithAStableToken) {
  const TaskIntentSchema intent = interval_intent(60);
  const TaskPreviewResult result = preview_ok({}, intent);
  EXPECT_EQ(result.decision, "ok");
  EXPECT_EQ(result.policy_decision, TaskPolicyDecisionKind::allow);
  EXPECT_FALSE(result.requires_confirmation);
  EXPECT_TRUE(result.policy_warnings.empty() && result.rejection_reasons.empty() && result.conflict_tasks.empty());

  NormalizedTaskSpec expected;
  expected.kind = "scheduled";
  expected.mode = "interval";
  expected.interval_minutes = 60;
  // The first run lies one full interval after now: 1767607200000 + 60 * 60000 = 1767610800000.
  // The fields not set in expected (time, weekdays, run_at and total_rounds) must stay absent.
  expected.next_due_at = std::to_string(kMondayTenUtc + 60 * kMinute);
  expected.preview_label = "每 60 分钟";
  expected.frequency_minutes = 60;
  expected.progression_kind = "single_run";
  expected.missed_run_policy = "single";
  EXPECT_EQ(result.normalized, expected);
  EXPECT_EQ(result.preview_run_at, expected.next_due_at);

  // The fingerprint covers exactly the ten payload keys, so a definition created from
  // this preview is found again by it.
  const Json payload = {{"actionType", "kestrix_prompt"}, {"goal", nullptr},      {"prompt", "summarise the news"},
                        {"objective", nullptr},           {"stepPrompt", nullptr}, {"intervalMinutes", 60},
                        {"time", nullptr},                {"weekdays", nullptr},   {"runAt", nullptr},
                        {"totalRounds", nullptr}};
  // The absent values are passed as explicit nulls, and the mode goes in as an argument of its own
  // rather than as a payload key.
  EXPECT_EQ(result.definition_fingerprint,
            job_definitions::task_policy::fingerprint_for_definition_payload("scheduled", "Morning digest", "manual:kestrix", "interval", payload));
  EXPECT_EQ(result.policy_signature.size(), 64u);
  EXPECT_EQ(result.preview_token.size(), 64u);

  // The same input at the same time must give an equal result in every field, so nothing random
  // may enter the token or the signature.
  const TaskPreviewResult again = preview_ok({}, intent);
  EXPECT_EQ(again, result);
  // A moment later the first run has moved and so has the signature, but the token of
  // an interval task must still match, or a preview could never be followed by creation.
  const TaskPreviewResult later = preview_ok({}, intent, kMondayTenUtc + kMinute);
  EXPECT_EQ(later.preview_token, result.preview_token);
  EXPECT_NE(later.policy_signature, result.policy_signature);
  // The owner scope is part of both values, so a token obtained for one scope does not match the
  // same task in another.
  TaskIntentSchema other_scope = intent;
  other_scope.owner_scope = "session:42";
  EXPECT_NE(preview_ok({}, other_scope).policy_signature, result.policy_signature);
  EXPECT_NE(preview_ok({}, other_scope).preview_token, result.preview_token);
  EXPECT_NE(preview_ok({}, interval_intent(90)).preview_token, result.preview_token);
}

TEST(TaskPreview, KindAndRoundsAreNormalised) {
  struct Case {
    std::string_view kind, action_type;
    std::optional<std::int64_t> total_rounds;
    std::string_view expected_kind;
    std::optional<std::int64_t> expected_rounds;
  };
  // Kind and action type are compared without regard to case, and either one can make the task a
  // long cycle. Missing rounds become 12, while 0 and -4 are raised to 1. Any other kind falls
  // back to scheduled and drops its rounds, as the 7 in the last case shows.
  for (const Case& c : {Case{" Long_Cycle", "kestrix_prompt", std::nullopt, "long_cycle", 12},
                        Case{"scheduled", "LONG_CYCLE", 3, "long_cycle", 3},
                        Case{"long_cycle", "x", 0, "long_cycle", 1}, Case{"long_cycle", "x", -4, "long_cycle", 1},
                        Case{"anything", "x", 7, "scheduled", std::nullopt}}) {
    TaskIntentSchema intent = interval_intent(30);
    intent.kind = c.kind;
    intent.action_type = c.action_type;
    intent.total_rounds = c.total_rounds;
    const TaskPreviewResult result = preview_ok({}, intent);
    EXPECT_EQ(result.normalized.kind, c.expected_kind) << c.kind;
    EXPECT_EQ(result.normalized.total_rounds, c.expected_rounds) << c.kind;
    EXPECT_EQ(result.normalized.progression_kind, c.expected_kind == "long_cycle" ? "multi_round" : "single_run");
  }
}

TEST(TaskPreview, MinimumFrequencyIsLiftedOnlyForAnAdministratorTheCallerVouchesFor) {
  TaskIntentSchema intent = interval_intent(3);
  const TaskPreviewResult floor = preview_ok({}, intent);
  EXPECT_EQ(floor.rejection_reasons, std::vector<std::string>{"任务频率 3 分钟低于最小阈值 5 分钟。"});
  EXPECT_EQ(floor.policy_decision, TaskPolicyDecisionKind::reject);
  EXPECT_EQ(floor.decision, "reject");
  // A rejected preview carries the confirmation flag too, so the flag alone doesn't tell a refusal
  // from a request to confirm.
  EXPECT_TRUE(floor.requires_confirmation);

  // A model or tool can write creatorMode "admin" into its intent; that alone lifts nothing.
  intent.creator_mode = " ADMIN ";
  EXPECT_EQ(preview_ok({}, intent).policy_decision, TaskPolicyDecisionKind::reject);
  // The same intent passes once the caller states that it comes from the front end. The mode text
  // is trimmed and compared without case, so " ADMIN " counts as admin.
  EXPECT_EQ(preview_ok({}, intent, kMondayTenUtc, CreatorTrust::front_end).policy_decision,
            TaskPolicyDecisionKind::allow);

  intent.interval_minutes = 0;
  const TaskPreviewResult zero = preview_ok({}, intent, kMondayTenUtc, CreatorTrust::front_end);
  EXPECT_EQ(zero.policy_decision, TaskPolicyDecisionKind::allow);
  EXPECT_EQ(zero.normalized.interval_minutes, 0);
  EXPECT_EQ(zero.normalized.preview_label, "每 0 分钟");
  // An interval of 0 is kept in the normalized record and its label, but the first run is placed
  // one minute ahead, not at now itself.
  EXPECT_EQ(zero.normalized.next_due_at, std::to_string(kMondayTenUtc + kMinute));

  // Trust in the caller is not enough either. Both the front end and the admin mode are needed to
  // lift the minimum.
  intent.creator_mode = "user";
  EXPECT_EQ(preview_ok({}, intent, kMondayTenUtc, CreatorTrust::front_end).policy_decision,
            TaskPolicyDecisionKind::reject);
}

TEST(TaskPreview, HighRiskActionsNeedConfirmationAndARationale) {
  struct Case {
    std::string_view action;
    bool risky;
  };
  // The action is trimmed and lowercased, then compared as a whole: "write_file" followed by a tab
  // matches, but "publish_now" does not match "publish".
  for (auto [action, risky] : {Case{" Publish ", true}, Case{"DELETE", true}, Case{"external_send", true},
                               Case{"media_publish", true}, Case{"write_file\t", true}, Case{"publish_now", false},
                               Case{"", false}, Case{"kestrix_prompt", false}}) {
    EXPECT_EQ(is_high_risk_action(action), risky) << action;
  }

  TaskIntentSchema intent = interval_intent(60);
  intent.action_type = " Publish ";
  // A rationale made only of spaces counts as missing.
  intent.risk_rationale = "   ";
  const TaskPreviewResult blank = preview_ok({}, intent);
  EXPECT_EQ(blank.policy_warnings, std::vector<std::string>{"高风险动作需要显式确认，并建议附带 riskRationale。"});
  EXPECT_EQ(blank.rejection_reasons, std::vector<std::string>{"高风险任务必须附带 riskRationale。"});
  EXPECT_EQ(blank.policy_decision, TaskPolicyDecisionKind::reject);

  intent.risk_rationale = "the user asked for daily posts";
  const TaskPreviewResult explained = preview_ok({}, intent);
  EXPECT_TRUE(explained.rejection_reasons.empty());
  // A rationale removes the rejection but not the need to confirm. The decision text stays "ok"
  // because no stored task conflicts; the policy decision carries the demand.
  EXPECT_EQ(explained.policy_decision, TaskPolicyDecisionKind::require_confirm);
  EXPECT_EQ(explained.decision, "ok");
  EXPECT_TRUE(explained.requires_confirmation);
}

TEST(TaskPreview, PendingDraftsInTheSameScopeAreCounted) {
  // The drafts use another action and have no fingerprint, so they don't conflict with the intent,
  // and only the draft limit can reject it.
  auto draft = [](std::string id, std::optional<std::string> scope) {
    auto definition = stored_definition(std::move(id), std::move(scope), "other_action");
    definition.requires_confirmation = true;
    return definition;
  };
  std::vector<KestrixJobDefinitionRecord> definitions = {draft("d1", "manual:kestrix")};
  EXPECT_TRUE(preview_ok(definitions, interval_intent(60)).rejection_reasons.empty());

  // A draft known only by its owner context is no draft of this scope.
  auto by_context = draft("d2", std::nullopt);
  by_context.owner_context_id = "manual:kestrix";
  definitions.push_back(by_context);
  EXPECT_TRUE(preview_ok(definitions, interval_intent(60)).rejection_reasons.empty());

  // With d1 and d3 the scope holds two counted drafts, and the limit of 2 already applies at that
  // number. The draft d2 still doesn't count, or the message would say 3.
  definitions.push_back(draft("d3", "manual:kestrix"));
  const TaskPreviewResult result = preview_ok(definitions, interval_intent(60));
  EXPECT_EQ(result.rejection_reasons, std::vector<std::string>{"当前 ownerScope 已存在 2 个待确认任务，超过会话阈值 2。"});
}

TEST(TaskPreview, SameScopeDefinitionsWithTheSameActionOrFingerprintConflictAndOnlyTheSameActiveTaskIsRefused) {
  // The stored definition below shares scope and action with this intent but has no fingerprint
  // yet, which separates a similar task from the same one.
  const TaskIntentSchema intent = interval_intent(60);
  std::vector<KestrixJobDefinitionRecord> definitions = {stored_definition("active", "manual:kestrix", "kestrix_prompt")};
  // An active task of the same action that is another task is only similar.
  const TaskPreviewResult similar = preview_ok(definitions, intent);
  ASSERT_EQ(similar.conflict_tasks.size(), 1u);
  EXPECT_EQ(similar.conflict_tasks[0].lifecycle_state, "active");
  EXPECT_TRUE(similar.rejection_reasons.empty());
  EXPECT_EQ(similar.policy_warnings, std::vector<std::string>{"检测到同 ownerScope 下的相似任务，建议确认后再创建。"});
  EXPECT_EQ(similar.policy_decision, TaskPolicyDecisionKind::require_confirm);
  EXPECT_EQ(similar.decision, "conflict");

  // Giving the stored task the preview's fingerprint turns it into the same task. Being active as
  // well, it now causes a rejection instead of a warning.
  definitions[0].definition_fingerprint = similar.definition_fingerprint;
  const TaskPreviewResult active = preview_ok(definitions, intent);
  ASSERT_EQ(active.conflict_tasks.size(), 1u);
  EXPECT_EQ(active.conflict_tasks[0].lifecycle_state, "active");
  EXPECT_EQ(active.rejection_reasons, std::vector<std::string>{"检测到同 ownerScope + 同定义指纹的重复任务。"});
  EXPECT_EQ(active.policy_decision, TaskPolicyDecisionKind::reject);
  // A conflict takes precedence in this text even when the policy rejects, so callers must read
  // the policy decision to learn of the refusal.
  EXPECT_EQ(active.decision, "conflict");

  // The fingerprint still matches, but a paused task doesn't block a new one. It falls back to the
  // warning for similar tasks.
  definitions[0].enabled = false;
  const TaskPreviewResult paused = preview_ok(definitions, intent);
  EXPECT_EQ(paused.conflict_tasks.at(0).lifecycle_state, "paused");
  EXPECT_TRUE(paused.rejection_reasons.empty());
  EXPECT_EQ(paused.policy_warnings, std::vector<std::string>{"检测到同 ownerScope 下的相似任务，建议确认后再创建。"});
  EXPECT_EQ(paused.policy_decision, TaskPolicyDecisionKind::require_confirm);
  EXPECT_EQ(paused.decision, "conflict");

  // Scope by owner context, the legacy scope, a fingerprint match under another action,
  // another scope, and the order by due time (newest first, none last).
  auto by_context = stored_definition("by-context", std::nullopt, "kestrix_prompt");
  by_context.owner_context_id = "manual:kestrix";
  by_context.requires_confirmation = true;
  by_context.next_due_at = "1600000000000";
  auto same_fingerprint = stored_definition("same-fingerprint", "manual:kestrix", "renamed_action");
  same_fingerprint.definition_fingerprint = active.definition_fingerprint;
  same_fingerprint.enabled = false;
  same_fingerprint.next_due_at = "1700000000000";
  auto elsewhere = stored_definition("elsewhere", "session:9", "kestrix_prompt");
  auto legacy = stored_definition("legacy", std::nullopt, "");
  // Of these four, elsewhere has another scope and legacy has neither scope nor context, so two
  // conflicts remain for the intent.
  const std::vector<KestrixJobDefinitionRecord> mixed = {by_context, elsewhere, same_fingerprint, legacy};
  const TaskPreviewResult result = preview_ok(mixed, intent);
  ASSERT_EQ(result.conflict_tasks.size(), 2u);
  EXPECT_EQ(result.conflict_tasks[0].definition_id, "same-fingerprint");
  EXPECT_EQ(result.conflict_tasks[0].action_type, "renamed_action");
  EXPECT_EQ(result.conflict_tasks[1].definition_id, "by-context");
  // The owner context only serves to match the scope. The summary reports the stored scope, which
  // is absent here.
  EXPECT_EQ(result.conflict_tasks[1].owner_scope, std::nullopt);
  // Waiting for confirmation outweighs being enabled: this definition has both flags set and is
  // reported as a draft.
  EXPECT_EQ(result.conflict_tasks[1].lifecycle_state, "draft");
  EXPECT_EQ(result.policy_decision, TaskPolicyDecisionKind::require_confirm);

  TaskIntentSchema legacy_intent = intent;
  // A definition with neither scope nor context belongs to this scope. Both action types are
  // empty, and two empty ones count as the same action.
  legacy_intent.owner_scope = "legacy:kestrix";
  legacy_intent.action_type = "";
  const TaskPreviewResult legacy_result = preview_ok(mixed, legacy_intent);
  ASSERT_EQ(legacy_result.conflict_tasks.size(), 1u);
  EXPECT_EQ(legacy_result.conflict_tasks[0].definition_id, "legacy");
  EXPECT_EQ(legacy_result.conflict_tasks[0].action_type, "");
  EXPECT_EQ(legacy_result.conflict_tasks[0].next_due_at, std::nullopt);

  std::vector<KestrixJobDefinitionRecord> ordered;
  // Due times are ordered as text, not as numbers. "999" sorts above "1700000000000" because 9 is
  // greater than 1 in the first character, so odd comes first although its moment is the earliest.
  for (auto [id, due] : {std::pair{"none", std::optional<std::string>{}}, std::pair{"old", std::optional<std::string>{"1600000000000"}},
                         std::pair{"new", std::optional<std::string>{"1700000000000"}}, std::pair{"odd", std::optional<std::string>{"999"}}}) {
    auto definition = stored_definition(id, "manual:kestrix", "kestrix_prompt");
    definition.enabled = false;
    definition.next_due_at = due;
    ordered.push_back(definition);
  }
  std::vector<std::string> order;
  for (const auto& conflict : preview_ok(ordered, intent).conflict_tasks) order.push_back(conflict.definition_id);
  EXPECT_EQ(order, (std::vector<std::string>{"odd", "new", "old", "none"}));
}

TEST(TaskPreview, CooldownOfTheFirstSameTaskIsReported) {
  const TaskIntentSchema intent = interval_intent(60);
  const std::string fingerprint = preview_ok({}, intent).definition_fingerprint;
  auto same_task = [&](std::string id, Json cooldown) {
    // The other action leaves the fingerprint as the only link to the intent, and the definition
    // is disabled so that no duplicate rejection mixes with the cooldown reason.
    auto definition = stored_definition(std::move(id), "manual:kestrix", "other_action");
    definition.enabled = false;
    definition.definition_fingerprint = fingerprint;
    // A null argument means the payload gets no cooldown key at all.
    if (!cooldown.is_null()) definition.payload["cooldown"] = std::move(cooldown);
    return definition;
  };
  const std::string prefix = "该任务指纹处于 cooldown，需人工确认后恢复。";
  struct Case {
    Json cooldown;
    std::optional<std::string> reason;
  };
  // Only the state "active" gives a reason. A failure count that is missing or negative is
  // reported as 3, and a reason that is missing or not a text gets the default wording. So -1 and
  // 5 give the same message as a bare active state.
  for (const Case& c : {Case{Json{{"state", "active"}}, prefix + "连续失败 3 次，原因：连续失败进入冷却"},
                        Case{Json{{"state", "active"}, {"consecutiveFailures", 4}, {"reason", "超时"}},
                             prefix + "连续失败 4 次，原因：超时"},
                        Case{Json{{"state", "active"}, {"consecutiveFailures", -1}, {"reason", 5}},
                             prefix + "连续失败 3 次，原因：连续失败进入冷却"},
                        Case{Json{{"state", "cleared"}}, std::nullopt}, Case{Json{{"reason", "x"}}, std::nullopt}}) {
    const std::vector<KestrixJobDefinitionRecord> definitions = {same_task("cool", c.cooldown)};
    // Binding the reference to a member keeps the whole temporary result alive until the end of
    // the loop body.
    const auto& reasons = preview_ok(definitions, intent).rejection_reasons;
    const bool has_reason = std::ranges::find(reasons, c.reason.value_or("")) != reasons.end();
    EXPECT_EQ(has_reason, c.reason.has_value()) << c.cooldown.dump();
  }

  // Only the first same-scope definition with this fingerprint is looked at.
  const std::vector<KestrixJobDefinitionRecord> two = {same_task("calm", nullptr),
                                                       same_task("cool", Json{{"state", "active"}})};
  const TaskPreviewResult result = preview_ok(two, intent);
  EXPECT_TRUE(result.rejection_reasons.empty());
  EXPECT_EQ(result.conflict_tasks.size(), 2u);
}

TEST(TaskPreview, DailyWeeklyAndOnceSchedulesAreNormalised) {
  TaskIntentSchema daily = interval_intent(0);
  // The interval is cleared, not left at 0, so that the schedule rests on mode and time alone.
  daily.interval_minutes.reset();
  daily.mode = "daily";
  // The hour is padded in the normalized time, and the label uses the padded form.
  daily.time = "9:05";
  daily.timezone = "UTC";
  daily.missed_run_policy = " CatchUp ";
  const TaskPreviewResult day = preview_ok({}, daily);
  EXPECT_EQ(day.normalized.time, "09:05");
  EXPECT_EQ(day.normalized.preview_label, "每天 09:05");
  EXPECT_EQ(day.normalized.frequency_minutes, 1440);
  EXPECT_EQ(day.normalized.missed_run_policy, "catchup");
  // 09:05 has passed on Monday: Tuesday's.
  EXPECT_EQ(day.normalized.next_due_at, std::to_string(kMondayTenUtc - 55 * kMinute + kDay));

  TaskIntentSchema weekly = daily;
  weekly.mode = " Weekly ";
  // Weekday 8 is dropped and the rest sorted, giving 1 and 5. Monday is 1 and its 09:05 has
  // passed, so the next run is Friday's, four days after that time.
  weekly.weekdays = std::vector<std::int64_t>{5, 1, 8};
  const TaskPreviewResult week = preview_ok({}, weekly);
  EXPECT_EQ(week.normalized.mode, "weekly");
  EXPECT_EQ(week.normalized.weekdays, (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(week.normalized.preview_label, "每周 [1, 5] 09:05");
  EXPECT_EQ(week.normalized.frequency_minutes, 10080);
  EXPECT_EQ(week.normalized.next_due_at, std::to_string(kMondayTenUtc - 55 * kMinute + 4 * kDay));
  EXPECT_EQ(week.preview_run_at, week.normalized.next_due_at);

  // A past one-time task is accepted as it is, whatever its zone text.
  TaskIntentSchema once = daily;
  // A run time overrides the mode: the copied "daily" becomes "once", and the copied time of day
  // is dropped from the normalized record.
  once.run_at = "1600000000000";
  once.timezone = "Mars/Base";
  const TaskPreviewResult single = preview_ok({}, once);
  EXPECT_EQ(single.normalized.mode, "once");
  EXPECT_EQ(single.normalized.run_at, "1600000000000");
  EXPECT_EQ(single.normalized.next_due_at, "1600000000000");
  EXPECT_EQ(single.normalized.preview_label, "单次执行");
  EXPECT_EQ(single.normalized.frequency_minutes, std::nullopt);
  EXPECT_EQ(single.normalized.time, std::nullopt);
}

TEST(TaskPreview, ScheduleErrorsEndThePreview) {
  TaskIntentSchema hourly = interval_intent(60);
  hourly.mode = "hourly";
  TaskIntentSchema unknown_zone = interval_intent(60);
  unknown_zone.mode = "daily";
  unknown_zone.timezone = "Mars/Base";
  TaskIntentSchema empty_week = unknown_zone;
  empty_week.mode = "weekly";
  // The zone copied from the previous intent is replaced with a known one, leaving the empty
  // weekday list as the cause of the failure.
  empty_week.timezone = "UTC";
  empty_week.weekdays = std::vector<std::int64_t>{};
  // So many minutes that the due time leaves the range of epoch milliseconds.
  const TaskIntentSchema endless = interval_intent(std::numeric_limits<std::int64_t>::max() / 1000);
  struct Case {
    const TaskIntentSchema* intent;
    std::string_view error;
  };
  for (auto [intent, error] : {Case{&hourly, "不支持的调度模式: hourly"}, Case{&unknown_zone, "无法识别时区: Mars/Base"},
                               Case{&empty_week, "无法计算下一次 weekly 触发时间"},
                               Case{&endless, "调度间隔超出可计算范围"}}) {
    // The span type is written out because an overload taking the store exists as well, and bare
    // braces could stand for either argument.
    auto result = preview_task_intent(std::span<const KestrixJobDefinitionRecord>{}, *intent, kMondayTenUtc);
    ASSERT_FALSE(result.has_value()) << error;
    EXPECT_EQ(result.error().message(), error);
  }

  TaskIntentSchema zone_ignored = interval_intent(60);
  // An interval is counted from now and needs no zone, so the name that fails for a daily task is
  // not looked at here.
  zone_ignored.timezone = "Mars/Base";
  EXPECT_TRUE(preview_task_intent(std::span<const KestrixJobDefinitionRecord>{}, zone_ignored, kMondayTenUtc));
}

TEST(TaskPreview, ATimeTheClocksSkipIsAnErrorNotAnotherTime) {
  // 2026-03-08 00:00 in New York; 02:30 does not exist that night.
  constexpr std::int64_t kDstNight = 1772946000000;
  // The clocks jump from 02:00 to 03:00 that night, and the next daily run would fall into the
  // gap. The preview has to fail, not move the run to a neighbouring time or the following day.
  TaskIntentSchema intent = interval_intent(0);
  intent.interval_minutes.reset();
  intent.mode = "daily";
  intent.time = "02:30";
  intent.timezone = "America/New_York";
  auto named = preview_task_intent(std::span<const KestrixJobDefinitionRecord>{}, intent, kDstNight);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().message(), "当前时区无法解析调度时间");

  // The zone "local" follows the process, so TZ must be set before the next preview and stay set
  // until it returns. The guard lives to the end of the test. Local time has an error message of
  // its own.
  PreviewScopedTz zone("America/New_York");
  intent.timezone = "local";
  auto local = preview_task_intent(std::span<const KestrixJobDefinitionRecord>{}, intent, kDstNight);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().message(), "当前本地时区无法解析调度时间");
}

TEST(TaskPreview, StoreOverloadReadsTheJobDefinitions) {
  store::AppStore store;
  store.kestrix_job_definitions = {stored_definition("active", "manual:kestrix", "kestrix_prompt")};
  auto result = preview_task_intent(store, interval_intent(60), kMondayTenUtc);
  ASSERT_TRUE(result.has_value()) << result.error();
  // An empty store would give "ok" for this intent, so the conflict shows that the definitions
  // were taken from the store.
  EXPECT_EQ(result->decision, "conflict");
}

}  // namespace preview_test
}  // namespace vantor::scheduler::task_policy
