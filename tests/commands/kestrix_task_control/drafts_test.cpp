/*
 * These tests follow a task through preview, create and confirm, mostly by way of the channel
 * dispatcher as a client would. Preview judges an intent and hands out a token, create needs a
 * fresh token and stores a draft, and confirm turns the draft into a real task or discards it. A
 * draft may carry a review docket, and deciding that docket has the same effect as confirming or
 * refusing the draft. The caller's kind matters along the way, because claims inside the intent
 * are believed only when the front end makes them. DraftWorld holds the state, the recorded events
 * and a clock that normally stands still, since preview tokens for interval tasks depend on the
 * time.
 */
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "commands/dispatcher.h"
#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/intent_request.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix_task_control {
namespace drafts_test {

constexpr std::int64_t kPinnedNow = 1'700'000'000'000;

// The clock stands still unless asked otherwise, so that an interval task's preview
// token stays fresh from one call to the next (its next due time moves with the clock).
// While it stands, ids made from it repeat.
struct DraftWorld {
  // The pin is set in the constructor body, after all members are built, so building the state
  // itself still runs on the real clock. Passing false leaves the optional empty and time runs
  // normally, which a test needs when it makes several records whose ids come from the clock.
  explicit DraftWorld(bool pinned = true) {
    if (pinned) clock.emplace(kPinnedNow);
  }
  testing::TempHome home;
  std::optional<ScopedClockPin> clock;
  testing::EventRecorder events;
  // Declared after the home, so it is destroyed before the directory that its file path points
  // into.
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  // Goes through the general dispatcher and not straight to a handler, so the channel names are
  // tested too. The caller defaults to the front end; tests about trust name another one.
  Result<Json> call(std::string_view channel, const Json& payload, ChannelCaller caller = ChannelCaller::front_end) {
    return handle_channel(events, ChannelCall(std::string(channel), payload, caller), state);
  }
  // Previews, then creates with the fresh token.
  Result<Json> create(const Json& intent, ChannelCaller caller = ChannelCaller::front_end) {
    auto preview = call("kestrix:task-preview", Json{{"intent", intent}}, caller);
    // Only a failed preview stops here. A preview whose policy says "reject" is still a successful
    // answer, so create goes on, and the reason for the rejection comes back as the error of the
    // create call.
    if (!preview) return preview;
    return call("kestrix:task-create", Json{{"intent", intent}, {"previewToken", (*preview)["previewToken"]}}, caller);
  }
  // A full copy, which is what allows tests to keep a "before" store and compare it with a later
  // one.
  store::AppStore store() {
    return *persistence::with_store(state, [](const store::AppStore& current) { return current; });
  }
  // Different kinds of news share the "runtime:event" name, so the type inside the envelope has to
  // be checked to tell a checkpoint from a docket change.
  std::vector<Json> runtime_events(std::string_view type) const {
    std::vector<Json> found;
    for (const Json& envelope : events.payloads_of("runtime:event")) {
      if (envelope.value("eventType", "") == type) found.push_back(envelope);
    }
    return found;
  }
  std::vector<Json> checkpoints(std::string_view type) const {
    std::vector<Json> found;
    for (const Json& envelope : runtime_events("runtime:checkpoint")) {
      // The envelope is const, and a const lookup in the JSON library requires the key to exist;
      // this relies on checkpoints having a payload with a checkpointType.
      if (envelope["payload"]["checkpointType"] == type) found.push_back(envelope);
    }
    return found;
  }
};

// An interval of 60 minutes lies well above the 5 minute floor, so this intent is allowed as it
// stands and tests change just the field they are about.
Json hourly(std::string name = "Digest") {
  return Json{{"name", std::move(name)}, {"prompt", "summarise the news"}, {"mode", "interval"}, {"intervalMinutes", 60}};
}

TEST(KestrixTaskPreview, AnswersTheVerdictAndTrustsExemptionsOnlyFromTheFrontEnd) {
  DraftWorld world;
  // The intent is the payload itself here, while create above wraps it in "intent"; the preview
  // accepts both forms.
  auto allowed = world.call("kestrix:task-preview", hourly());
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ((*allowed)["policyDecision"], "allow");
  // Allowed by the policy does not mean that it may run at once: confirmation is required in
  // either case, as the rejected previews below show as well.
  EXPECT_EQ((*allowed)["requiresConfirmation"], true);
  EXPECT_EQ((*allowed)["success"], true);
  EXPECT_EQ((*allowed)["normalized"]["mode"], "interval");
  // These values depend on the clock, the fingerprint or the policy, so only their presence is
  // checked.
  for (const char* key : {"conflictTasks", "decision", "definitionFingerprint", "policySignature", "policyWarnings",
                          "previewRunAt", "previewToken", "rejectionReasons"}) {
    EXPECT_TRUE(allowed->contains(key)) << key;
  }
  auto checkpoints = world.checkpoints("task.previewed");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["payload"]["summary"], "Task preview evaluated");
  EXPECT_EQ(checkpoints[0]["payload"]["payload"],
            (Json{{"actionType", "kestrix_prompt"}, {"decision", (*allowed)["decision"]}, {"name", "Digest"},
                  {"ownerScope", "manual:kestrix"}, {"policyDecision", "allow"},
                  {"previewRunAt", (*allowed)["previewRunAt"]}}));
  // A preview stores nothing, so there is no task id that the checkpoint could name.
  EXPECT_TRUE(checkpoints[0]["taskId"].is_null());

  // Every minute is below the floor: a rejection is still an answered preview. Only the
  // front end may lift the floor by calling itself an administrator.
  Json every_minute = hourly();
  every_minute["intervalMinutes"] = 1;
  every_minute["creatorMode"] = "admin";
  // The same intent, with an interval of 1 minute and creatorMode "admin", is sent by three
  // callers. The agent and the local listener are rejected because their claim is not believed;
  // the front end is allowed.
  for (auto [caller, decision] : {std::pair{ChannelCaller::agent, "reject"}, std::pair{ChannelCaller::local_listener, "reject"},
                                  std::pair{ChannelCaller::front_end, "allow"}}) {
    auto answer = world.call("kestrix:task-preview", every_minute, caller);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["policyDecision"], decision);
    EXPECT_EQ((*answer)["requiresConfirmation"], true);
  }

  // A bad intent is answered before the store is touched, and announces nothing.
  world.events.clear();
  auto empty = world.call("kestrix:task-preview", Json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "scheduled 任务至少需要 prompt 或 goal");
  EXPECT_TRUE(world.events.events().empty());
}

TEST(KestrixTaskCreate, StoresADraftWithADocketAndAnswersAPendingDuplicate) {
  DraftWorld world;
  Json intent = hourly();
  // A blank prompt beside a real goal makes the intent valid while the two fields differ, which
  // shows below which of them the docket text uses.
  intent["prompt"] = "  ";
  intent["goal"] = "collect headlines";
  intent["createdBy"] = "agent-7";
  auto created = world.create(intent);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["created"], true);
  const std::string draft_id = (*created)["draftId"];
  EXPECT_TRUE(draft_id.starts_with("taskdraft-"));
  const Json& definition = (*created)["definition"];
  EXPECT_EQ(definition["id"], draft_id);
  // The draft names itself as its draftId. A confirmed definition has an id of its own and keeps
  // this field as the link back to the draft.
  EXPECT_EQ(definition["draftId"], draft_id);
  EXPECT_EQ(definition["kind"], "scheduled_draft");
  EXPECT_EQ(definition["enabled"], false);
  EXPECT_EQ(definition["requiresConfirmation"], true);
  EXPECT_EQ(definition["createdBy"], "agent-7");
  // The intent gave no creatorMode, so this is the default, as are the time zone and runtime mode
  // below.
  EXPECT_EQ(definition["creatorMode"], "kestrix");
  EXPECT_EQ(definition["timezone"], "local");
  EXPECT_EQ(definition["runtimeMode"], "kestrix");
  EXPECT_EQ(definition["payload"]["draftStatus"], "pending");
  // The whole intent is stored with the draft, because confirmation builds the task from it later
  // and a confirm request carries just the draft's id.
  EXPECT_EQ(definition["payload"]["intent"]["goal"], "collect headlines");
  EXPECT_FALSE(created->contains("reviewDocketId"));

  store::AppStore store = world.store();
  ASSERT_EQ(store.review_dockets.size(), 1u);
  const auto& docket = store.review_dockets[0];
  EXPECT_EQ(docket.source_kind, "kestrix_task_draft");
  // The docket finds its draft through the source kind and this id.
  EXPECT_EQ(docket.source_id, draft_id);
  EXPECT_EQ(docket.status, "pending");
  EXPECT_EQ(docket.summary, "Kestrix 请求创建 定时任务。");
  EXPECT_EQ(docket.priority, "normal");
  EXPECT_EQ(docket.risk_level, "normal");
  EXPECT_EQ(docket.created_by_agent_id, "agent-7");
  // The proposed action maps a decision to a confirm flag: "approved" becomes true and "rejected"
  // becomes false. Deciding the docket can therefore end in the same way as a confirm call.
  EXPECT_EQ(docket.proposed_action, (Json{{"draftId", draft_id}, {"kind", "kestrix_task_draft"},
                                          {"onDecisionConfirm", {{"approved", true}, {"rejected", false}}}}));
  // A blank prompt is chosen over the goal and then left out.
  EXPECT_EQ(docket.body, "名称：Digest\n类型：scheduled\n调度：每 60 分钟\n动作：kestrix_prompt\nOwner：manual:kestrix");
  auto docket_events = world.runtime_events("runtime:review-docket-changed");
  ASSERT_EQ(docket_events.size(), 1u);
  EXPECT_EQ(docket_events[0]["payload"], (Json{{"docketId", docket.id}, {"sourceKind", "kestrix_task_draft"}}));
  ASSERT_EQ(world.checkpoints("task.created").size(), 1u);
  // The checkpoint is filed under the draft's id, since no real task exists yet.
  EXPECT_EQ(world.checkpoints("task.created")[0]["taskId"], draft_id);
  EXPECT_EQ(world.events.payloads_of("kestrix:runner-status").size(), 1u);

  // The same intent again finds the pending draft: nothing new, still announced.
  auto again = world.create(intent);
  ASSERT_TRUE(again) << again.error();
  // The second create takes a preview of its own, so its token is fresh; "created" is false
  // because the pending draft was found, and the answer points to that draft.
  EXPECT_EQ((*again)["created"], false);
  EXPECT_EQ((*again)["draftId"], draft_id);
  store = world.store();
  EXPECT_EQ(store.kestrix_job_definitions.size(), 1u);
  EXPECT_EQ(store.review_dockets.size(), 1u);
  // The two counts differ on purpose: both create calls send a checkpoint, but only the first made
  // a docket, so its event is not repeated.
  EXPECT_EQ(world.checkpoints("task.created").size(), 2u);
  EXPECT_EQ(world.runtime_events("runtime:review-docket-changed").size(), 1u);
}

TEST(KestrixTaskCreate, RefusesMissingStaleAndRejectedRequestsWithoutStoringAnything) {
  DraftWorld world;
  Json intent = hourly();
  // A token of just spaces counts as missing and is refused before it is compared with anything.
  auto missing = world.call("kestrix:task-create", Json{{"intent", intent}, {"previewToken", "  "}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "previewToken is required");

  auto preview = world.call("kestrix:task-preview", intent);
  ASSERT_TRUE(preview);
  // Another task changes what the preview covers: the old token is stale.
  ASSERT_TRUE(world.create(hourly("Other")));
  // Creating "Other" raised a docket and a checkpoint of its own. They are cleared so that the
  // empty checks at the end speak of the two refused requests.
  world.events.clear();
  // The clock stands still here, so the token cannot have gone stale through time; the change in
  // the stored definitions is what it no longer matches.
  auto stale = world.call("kestrix:task-create", Json{{"intent", intent}, {"previewToken", (*preview)["previewToken"]}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "previewToken 已过期或与当前 intent 不匹配");

  Json risky = hourly("Publisher");
  // A publishing task counts as high risk and needs a riskRationale, which this intent leaves out.
  // The preview inside create still answers, and the create call turns the rejection into this
  // error.
  risky["actionType"] = "publish";
  auto rejected = world.create(risky);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "高风险任务必须附带 riskRationale。");
  // The one definition is the draft of "Other"; neither the stale nor the rejected request added
  // another.
  EXPECT_EQ(world.store().kestrix_job_definitions.size(), 1u);
  EXPECT_TRUE(world.runtime_events("runtime:review-docket-changed").empty());
  EXPECT_TRUE(world.checkpoints("task.created").empty());
}

TEST(KestrixTaskCreate, OnlyTheFrontEndSkipsTheDocketForTheTaskUi) {
  struct Case {
    const char* key;
    const char* value;
    ChannelCaller caller;
    bool docket;
  };
  // Either field marks a request from the task UI, but only from the front end: the same values
  // from an agent or the local listener still raise a docket. The last row shows that the
  // comparison respects letter case.
  for (const Case& item : std::vector<Case>{{"creatorMode", "ui-manual", ChannelCaller::front_end, false},
                                            {"createdBy", "kestrix-task-center", ChannelCaller::front_end, false},
                                            {"creatorMode", "ui-manual", ChannelCaller::agent, true},
                                            {"createdBy", "kestrix-task-center", ChannelCaller::local_listener, true},
                                            {"creatorMode", "UI-manual", ChannelCaller::front_end, true}}) {
    // A new world for every row, so the counts below start at zero and an earlier row's draft
    // cannot be found as a duplicate.
    DraftWorld world;
    Json intent = hourly();
    intent[item.key] = item.value;
    auto created = world.create(intent, item.caller);
    ASSERT_TRUE(created) << created.error();
    // The draft is created in every row; only the docket and its event depend on who asks.
    EXPECT_EQ(world.store().review_dockets.size(), item.docket ? 1u : 0u) << item.key << " " << item.value;
    EXPECT_EQ(world.runtime_events("runtime:review-docket-changed").size(), item.docket ? 1u : 0u);
  }
}

TEST(KestrixTaskConfirm, ConfirmingMakesTheTaskAndItsDefinitionAndClosesTheDocket) {
  DraftWorld world;
  Json intent = hourly();
  intent["prompt"] = " ";
  intent["goal"] = "collect headlines";
  auto created = world.create(intent, ChannelCaller::agent);
  ASSERT_TRUE(created) << created.error();
  const std::string draft_id = (*created)["draftId"];
  // A copy of the draft's definition, kept because confirming removes the draft from the store and
  // the new definition is compared with it.
  const Json draft = (*created)["definition"];

  world.events.clear();
  // The id is padded with spaces to show that it is trimmed before the lookup.
  auto confirmed = world.call("kestrix:task-confirm", Json{{"draftId", " " + draft_id + " "}, {"confirm", true}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["success"], true);
  const Json& result = (*confirmed)["result"];
  EXPECT_EQ(result["confirmed"], true);
  EXPECT_EQ(result["draftId"], draft_id);
  const Json& definition = result["definition"];
  EXPECT_EQ(result["jobDefinitionId"], definition["id"]);
  EXPECT_EQ(definition["requiresConfirmation"], false);
  EXPECT_EQ(definition["sourceKind"], "scheduled");
  // Fingerprint and policy signature carry over unchanged, so the confirmed task is still
  // recognised as the definition that was previewed.
  EXPECT_EQ(definition["definitionFingerprint"], draft["definitionFingerprint"]);
  EXPECT_EQ(definition["policySignature"], draft["policySignature"]);
  EXPECT_EQ(definition["draftId"], draft_id);
  EXPECT_EQ(definition["payload"]["taskContractVersion"], "task-contract/v1");
  EXPECT_EQ(definition["payload"]["draftId"], draft_id);
  EXPECT_EQ(definition["payload"]["policyDecision"], "allow");

  store::AppStore store = world.store();
  ASSERT_EQ(store.kestrix_state.scheduled_tasks.size(), 1u);
  const auto& task = store.kestrix_state.scheduled_tasks[0];
  // The definition and the task refer to each other by this id: sourceTaskId is what later finds
  // the task behind the definition.
  EXPECT_EQ(task.id, definition["sourceTaskId"]);
  EXPECT_TRUE(task.enabled);
  EXPECT_EQ(task.mode, "interval");
  EXPECT_EQ(task.interval_minutes, 60);
  EXPECT_EQ(task.prompt, "collect headlines");  // a blank prompt gives way to the goal
  // The draft and the task agree on the due time; the standing clock keeps it from moving between
  // the two calls.
  EXPECT_EQ(task.next_run_at, draft["nextDueAt"]);
  // One definition and not two: the confirmed one takes the draft's place.
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].id, definition["id"]);
  ASSERT_EQ(store.review_dockets.size(), 1u);
  EXPECT_EQ(store.review_dockets[0].status, "approved");
  // The decision and the last update carry the same stamp, as both are set by closing the docket.
  EXPECT_EQ(store.review_dockets[0].decided_at, store.review_dockets[0].updated_at);

  auto checkpoints = world.checkpoints("task.confirmed");
  ASSERT_EQ(checkpoints.size(), 1u);
  // The checkpoint is filed under the new definition's id and no longer under the draft's.
  EXPECT_EQ(checkpoints[0]["taskId"], definition["id"]);
  EXPECT_EQ(checkpoints[0]["payload"]["payload"], result);
  EXPECT_EQ(world.events.payloads_of("kestrix:runner-status").size(), 1u);

  world.events.clear();
  // The first confirmation used up the draft, so a repeat finds none. It is refused without an
  // event and cannot make a second task.
  auto twice = world.call("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", true}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "任务草稿不存在");
  EXPECT_TRUE(world.events.events().empty());
}

TEST(KestrixTaskConfirm, RefusalNeedsNoIntentAndARejectingPolicyKeepsTheDraft) {
  DraftWorld world;
  auto created = world.create(hourly());
  ASSERT_TRUE(created);
  const std::string draft_id = (*created)["draftId"];

  auto missing = world.call("kestrix:task-confirm", Json{{"confirm", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "draftId is required");

  // An active task of the same scope and fingerprint appears meanwhile: the policy now
  // refuses, and nothing changes.
  ASSERT_TRUE(persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    // A copy of the draft keeps its owner scope and fingerprint, which is what makes it a
    // duplicate; the changed id and flags make it an active definition instead of a waiting draft.
    auto active = store.kestrix_job_definitions[0];
    active.id = "jobdef-other";
    active.requires_confirmation = false;
    active.enabled = true;
    store.kestrix_job_definitions.push_back(active);
  }));
  // Taken after the duplicate was added, so the comparison below covers just the refused
  // confirmation.
  const store::AppStore before = world.store();
  auto refused_by_policy = world.call("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", true}});
  ASSERT_FALSE(refused_by_policy);
  EXPECT_EQ(refused_by_policy.error().message(), "检测到同 ownerScope + 同定义指纹的重复任务。");
  const store::AppStore after = world.store();
  EXPECT_EQ(after.kestrix_job_definitions, before.kestrix_job_definitions);
  EXPECT_EQ(after.kestrix_state, before.kestrix_state);
  EXPECT_EQ(after.review_dockets, before.review_dockets);

  // Break the stored intent: a refusal still discards the draft. "true" as a text is no
  // decision: refused, naming it, and the draft stays.
  ASSERT_TRUE(persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    // Index 0 is the draft, because the active copy was appended behind it.
    store.kestrix_job_definitions[0].payload["intent"] = "broken";
  }));
  auto broken = world.call("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", true}});
  ASSERT_FALSE(broken);
  // The duplicate is still in the store, yet the error speaks of the intent: the stored intent is
  // read before the policy gets to judge it.
  EXPECT_TRUE(broken.error().message().starts_with("invalid task intent: ")) << broken.error();
  auto text_decision = world.call("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", "true"}});
  ASSERT_FALSE(text_decision);
  EXPECT_EQ(text_decision.error().message(), "请求参数 `confirm` 应为布尔值");
  // The draft and "jobdef-other" are both still there, so neither failed attempt dropped the
  // draft.
  EXPECT_EQ(world.store().kestrix_job_definitions.size(), 2u);
  // Confirming needs the intent to build a task, but discarding does not. A draft whose intent
  // cannot be read can therefore still be got rid of.
  auto discarded = world.call("kestrix:task-confirm", Json{{"draftId", draft_id}, {"confirm", false}});
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_EQ((*discarded)["result"], (Json{{"cancelled", true}, {"confirmed", false}, {"draftId", draft_id}}));
  store::AppStore store = world.store();
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].id, "jobdef-other");
  EXPECT_TRUE(store.kestrix_state.scheduled_tasks.empty());
  // Discarding closes the docket as well, so no open decision remains for a draft that is gone.
  EXPECT_EQ(store.review_dockets[0].status, "rejected");

  // A definition with that id that is not a draft counts as no draft.
  auto not_a_draft = world.call("kestrix:task-confirm", Json{{"draftId", "jobdef-other"}, {"confirm", false}});
  ASSERT_FALSE(not_a_draft);
  EXPECT_EQ(not_a_draft.error().message(), "任务草稿不存在");
}

TEST(KestrixTaskConfirm, LongCycleDraftsBecomeRunningLongCycleTasks) {
  DraftWorld world;
  // No kind is stated; the objective and the step prompt are enough to make this a long-cycle
  // intent. The zero for totalRounds is there to reach the lower bound.
  Json intent = {{"objective", "grow the channel"}, {"stepPrompt", "write one post"}, {"mode", "interval"},
                 {"intervalMinutes", 90}, {"totalRounds", 0}};
  auto created = world.create(intent, ChannelCaller::agent);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["definition"]["kind"], "long_cycle_draft");
  store::AppStore store = world.store();
  ASSERT_EQ(store.review_dockets.size(), 1u);
  EXPECT_EQ(store.review_dockets[0].summary, "Kestrix 请求创建 长周期任务。");
  // The line breaks on both sides make this match a whole line of the body and not a part of some
  // other text.
  EXPECT_NE(store.review_dockets[0].body.find("\n类型：long_cycle\n"), std::string::npos);
  EXPECT_NE(store.review_dockets[0].body.find("\n目标：grow the channel"), std::string::npos);

  auto confirmed = world.call("kestrix:task-confirm", Json{{"draftId", (*created)["draftId"]}, {"confirm", true}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  store = world.store();
  ASSERT_EQ(store.kestrix_state.long_cycle_tasks.size(), 1u);
  const auto& task = store.kestrix_state.long_cycle_tasks[0];
  EXPECT_TRUE(task.id.starts_with("long-cycle-"));
  EXPECT_EQ(task.status, "running");
  // The 0 from the intent was raised to 1, so the task has at least one round to run.
  EXPECT_EQ(task.total_rounds, 1);
  EXPECT_EQ(task.interval_minutes, 90);
  EXPECT_EQ(task.completed_rounds, 0);
  EXPECT_EQ((*confirmed)["result"]["definition"]["sourceKind"], "long_cycle");
  EXPECT_EQ((*confirmed)["result"]["definition"]["payload"]["objective"], "grow the channel");
}

TEST(KestrixTaskConfirm, DecidingTheDocketConfirmsOrDiscardsTheDraft) {
  for (const char* decision : {"approved", "rejected"}) {
    DraftWorld world;
    auto created = world.create(hourly(), ChannelCaller::agent);
    ASSERT_TRUE(created);
    // The agent's create raised this docket. Its id is all that the decision below needs; the
    // draft is found through the docket.
    const std::string docket_id = world.store().review_dockets[0].id;
    auto decided = world.call("review:dockets:decide", Json{{"docketId", docket_id}, {"decision", decision}});
    ASSERT_TRUE(decided) << decided.error();
    store::AppStore store = world.store();
    // The conversion to std::string makes this compare the text; two plain character pointers
    // would be compared by address.
    EXPECT_EQ(store.kestrix_state.scheduled_tasks.size(), decision == std::string("approved") ? 1u : 0u);
    EXPECT_EQ(store.review_dockets[0].status, decision);
    // Holds for both decisions: on approval the draft has been replaced by a confirmed definition,
    // and on rejection it is gone, so no definition is left waiting.
    for (const auto& definition : store.kestrix_job_definitions) EXPECT_FALSE(definition.requires_confirmation);
    auto again = world.call("review:dockets:decide", Json{{"docketId", docket_id}, {"decision", decision}});
    // A docket can be decided once. Repeating even the same decision is refused, which keeps a
    // second approval from making another task.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "审批项已经处理");
  }
}

TEST(KestrixTaskConfirm, OneCallCreationConfirmsAtOnce) {
  // The clock has to run here, because this test creates two tasks in one world and ids made under
  // a standing clock would repeat.
  DraftWorld world(false);
  auto intent = read_task_intent_request(hourly(), false);
  ASSERT_TRUE(intent);
  auto outcome = create_confirmed_task_from_intent(world.events, world.state, intent->intent, ChannelCaller::agent);
  ASSERT_TRUE(outcome) << outcome.error();
  // The function answers the bare result, without the "success" and "result" wrapper that the
  // confirm channel puts around it.
  EXPECT_EQ((*outcome)["confirmed"], true);
  store::AppStore store = world.store();
  EXPECT_EQ(store.kestrix_state.scheduled_tasks.size(), 1u);
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].id, (*outcome)["jobDefinitionId"]);
  // The agent's request raised a docket, which the confirmation closed.
  ASSERT_EQ(store.review_dockets.size(), 1u);
  EXPECT_EQ(store.review_dockets[0].status, "approved");

  Json every_minute = hourly("Fast");
  // One minute lies below the 5 minute floor, so this intent passes only if the administrator
  // claim is believed.
  every_minute["intervalMinutes"] = 1;
  every_minute["creatorMode"] = "admin";
  every_minute["ownerScope"] = "manual:fast";  // an active task of the same action type would conflict
  auto fast = read_task_intent_request(every_minute, false);
  ASSERT_TRUE(fast);
  auto refused = create_confirmed_task_from_intent(world.events, world.state, fast->intent, ChannelCaller::agent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "任务频率 1 分钟低于最小阈值 5 分钟。");
  // The very same parsed intent is accepted for the front end. The claim stays in the intent, and
  // the caller argument decides whether it counts.
  auto trusted = create_confirmed_task_from_intent(world.events, world.state, fast->intent, ChannelCaller::front_end);
  EXPECT_TRUE(trusted) << trusted.error();
}

// Lets the clock move on after every preview, as it does between two calls of a real
// front end.
class ClockAdvancingRecorder : public testing::EventRecorder {
 public:
  // Records first and sleeps afterwards, on the thread that emits. The caller is held up right
  // after its preview, and its next step sees a later time. Five milliseconds are enough to move a
  // clock that counts in milliseconds.
  void emit(std::string_view name, const Json& payload) const override {
    testing::EventRecorder::emit(name, payload);
    const Json* checkpoint = json_member(json_member(&payload, "payload"), "checkpointType");
    if (checkpoint && *checkpoint == "task.previewed") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

TEST(KestrixTaskConfirm, OneCallCreationOfAnIntervalTaskSurvivesTheClockMovingOn) {
  testing::TempHome home;
  ClockAdvancingRecorder events;
  // Built without DraftWorld, because this test needs its own recorder and a clock that is not
  // pinned.
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};
  auto intent = read_task_intent_request(hourly(), false);
  ASSERT_TRUE(intent);
  auto outcome = create_confirmed_task_from_intent(events, state, intent->intent, ChannelCaller::front_end);
  // An interval task's due time is counted from now, so after the pause it differs from the
  // previewed one. The call must still succeed and not report its own token as stale.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["confirmed"], true);
}

TEST(KestrixTaskControl, APoisonedStoreLockIsReported) {
  DraftWorld world;
  // An exception leaving the store callback damages the lock. It also reaches this test, where it
  // is swallowed because the damage is all that is wanted.
  try {
    (void)world.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  // The token "t" and the id "taskdraft-1" match nothing, yet the answers speak of the lock: the
  // store is reached before either can be judged. The payloads are complete enough to pass the
  // checks that come before that.
  for (auto [channel, payload] : {std::pair{"kestrix:task-preview", hourly()},
                                  std::pair{"kestrix:task-create", Json{{"goal", "g"}, {"previewToken", "t"}}},
                                  std::pair{"kestrix:task-confirm", Json{{"draftId", "taskdraft-1"}}}}) {
    auto answer = world.call(channel, payload);
    ASSERT_FALSE(answer) << channel;
    EXPECT_EQ(answer.error().message(), "状态锁已损坏") << channel;
  }
  // A request that could not read the store must not announce a preview, a draft or a
  // confirmation.
  EXPECT_TRUE(world.events.events().empty());
}

TEST(KestrixChannel, TakesOnlyItsTaskChannels) {
  DraftWorld world;
  // Each task channel reaches its handler, whose own answer passes through.
  auto stats = world.call("kestrix:task-stats", Json::object());
  ASSERT_TRUE(stats) << stats.error();
  auto listed = world.call("kestrix:task-list", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  for (const char* channel : {"kestrix:task-update", "kestrix:task-cancel"}) {
    // An empty payload makes these two handlers fail, and that is enough: an error other than the
    // dispatcher's own shows that the channel reached its handler.
    auto answer = world.call(channel, Json::object());
    ASSERT_FALSE(answer) << channel;
    EXPECT_FALSE(answer.error().message().starts_with("Vantor host does not recognize")) << answer.error();
  }
  // One letter longer than a real channel, so this fails if the dispatcher matched by prefix
  // instead of by the whole name.
  auto other = world.call("kestrix:task-previews", Json::object());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), unknown_channel_error("kestrix:task-previews").message());
}

}  // namespace drafts_test
}  // namespace vantor::commands::kestrix_task_control
