/*
 * Checks the store steps around a manual Kestrix run: finding the definition, queueing an
 * execution, making or binding the chat session, adding the prompt as a message and syncing the
 * definitions afterwards. Each step takes the app state, works on the shared store and returns
 * either a value or an error with a message for the user. The tests call the steps one at a time
 * and then read a snapshot through world.store(), so they check what was stored as well as what
 * was returned. Definitions may come from the sync or be placed by hand with free_definition,
 * which leaves the source task unset.
 */
#include "kestrix/manual_run.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "commands/kestrix/kestrix_store_world.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix {
namespace manual_run_test {

using runtime_records::KestrixJobDefinitionRecord;

// A definition that no task made (the sync keeps it as it is).
KestrixJobDefinitionRecord free_definition(std::string id, std::string source_kind, Json payload) {
  KestrixJobDefinitionRecord definition;
  definition.id = std::move(id);
  definition.source_kind = std::move(source_kind);
  // The parameter was moved from on the line before, so the kind has to be copied out of the
  // field.
  definition.kind = *definition.source_kind;
  definition.title = "free";
  definition.enabled = true;
  definition.payload = std::move(payload);
  definition.created_at = "1";
  definition.updated_at = "1";
  return definition;
}

using ManualRunWorld = commands::kestrix::testing_support::KestrixStoreWorld;

// Holds one task of each kind but no definitions: a test that needs them calls the sync itself or
// relies on the step to do so. The blanks around the prompt are there to show that it reaches the
// run message unchanged.
store::AppStore manual_store() {
  store::AppStore store;
  store.active_space_id = "space-1";
  auto scheduled = commands::kestrix::testing_support::sample_scheduled_task("s-1", "morning brief");
  scheduled.prompt = "  write the brief  ";
  auto long_cycle = commands::kestrix::testing_support::sample_long_cycle_task("l-1");
  long_cycle.objective = "ship ten posts";
  long_cycle.step_prompt = "draft the next post";
  store.kestrix_state.scheduled_tasks = {scheduled};
  store.kestrix_state.long_cycle_tasks = {long_cycle};
  return store;
}

TEST(KestrixManualRun, ScheduledRunByTaskIdSyncsFirstAndQueuesTheTasksDefinition) {
  // The definitions are not synced yet: the step must sync before it resolves.
  ManualRunWorld world(manual_store());
  auto run = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "s-1");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->definition_id, "jobdef-scheduled-s-1");
  EXPECT_EQ(run->source_task_id, "s-1");
  EXPECT_EQ(run->title, "morning brief");
  EXPECT_EQ(run->run_message, "  write the brief  ");  // not trimmed

  const store::AppStore store = world.store();
  ASSERT_EQ(store.kestrix_job_executions.size(), 1u);
  const auto& execution = store.kestrix_job_executions[0];
  // The returned id has to name the stored record, since a caller has nothing else to find the
  // queued execution by.
  EXPECT_EQ(execution.id, run->execution_id);
  EXPECT_EQ(execution.definition_id, "jobdef-scheduled-s-1");
  EXPECT_EQ(execution.status, "queued");
  EXPECT_EQ(execution.trigger, "manual-scheduled-now");
}

TEST(KestrixManualRun, LongCycleRunByDefinitionIdFramesObjectiveAndRoundInstruction) {
  store::AppStore initial = manual_store();
  // Synced up front because the run below is asked for by definition id, not by task id.
  job_definitions::sync_kestrix_job_definitions(initial);
  ManualRunWorld world(initial);
  auto run = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::long_cycle, "jobdef-long-cycle-l-1");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->definition_id, "jobdef-long-cycle-l-1");
  EXPECT_EQ(run->source_task_id, "l-1");
  // The message joins two labelled parts with a blank line: the objective first, then the step
  // prompt as this round's instruction.
  EXPECT_EQ(run->run_message, "目标：ship ten posts\n\n当前轮执行指令：draft the next post");
  EXPECT_EQ(world.store().kestrix_job_executions.at(0).trigger, "manual-long-cycle-now");
}

TEST(KestrixManualRun, MissingPayloadMembersGiveEmptyPartsAndTheGivenIdStandsForTheTask) {
  store::AppStore initial = manual_store();
  // Neither payload is complete: "def-s" has no prompt, and the stepPrompt of "def-l" is a number.
  // Both must read as empty text and not fail the run.
  initial.kestrix_job_definitions = {free_definition("def-s", "scheduled", Json{{"goal", "x"}}),
                                     free_definition("def-l", "long_cycle", Json{{"objective", "A"}, {"stepPrompt", 3}})};
  ManualRunWorld world(initial);

  auto scheduled = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "def-s");
  ASSERT_TRUE(scheduled) << scheduled.error();
  EXPECT_EQ(scheduled->run_message, "");
  // No source task is set on this definition, so the id the caller passed in is handed back in its
  // place.
  EXPECT_EQ(scheduled->source_task_id, "def-s");

  auto long_cycle = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::long_cycle, "def-l");
  ASSERT_TRUE(long_cycle) << long_cycle.error();
  // The label stays even though its part is empty; only the text after it is missing.
  EXPECT_EQ(long_cycle->run_message, "目标：A\n\n当前轮执行指令：");
}

TEST(KestrixManualRun, ResolutionIsBoundToTheKind) {
  store::AppStore initial = manual_store();
  job_definitions::sync_kestrix_job_definitions(initial);
  // Resolution works on a plain store without the app state, and it accepts either a task id or a
  // definition id of the wanted kind.
  EXPECT_EQ(*resolve_task_definition_id_for_manual_run(initial, "long_cycle", "l-1"), "jobdef-long-cycle-l-1");
  EXPECT_EQ(*resolve_task_definition_id_for_manual_run(initial, "scheduled", "jobdef-scheduled-s-1"),
            "jobdef-scheduled-s-1");
  // A long-cycle definition handed to the scheduled run is not found, nor is a task of
  // the other list.
  EXPECT_EQ(resolve_task_definition_id_for_manual_run(initial, "scheduled", "jobdef-long-cycle-l-1").error().message(),
            "任务未找到");
  EXPECT_EQ(resolve_task_definition_id_for_manual_run(initial, "scheduled", "l-1").error().message(), "任务未找到");

  // ... unless a scheduled definition was made from a task of that id.
  initial.kestrix_state.scheduled_tasks.push_back(
      commands::kestrix::testing_support::sample_scheduled_task("jobdef-long-cycle-l-1"));
  // The new task's id equals the long-cycle definition's id. After the sync its own definition is
  // "jobdef-scheduled-" plus that id, so the scheduled lookup now matches by source task and
  // returns the doubled name.
  job_definitions::sync_kestrix_job_definitions(initial);
  EXPECT_EQ(*resolve_task_definition_id_for_manual_run(initial, "scheduled", "jobdef-long-cycle-l-1"),
            "jobdef-scheduled-jobdef-long-cycle-l-1");

  // A world of its own, so the check for no executions covers just this refused call. An empty id
  // gets the same "not found" answer as an unknown one.
  ManualRunWorld world(manual_store());
  auto unknown = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "任务未找到");
  EXPECT_TRUE(world.store().kestrix_job_executions.empty());
}

TEST(KestrixManualRun, ATaskWithAnActiveExecutionIsNotQueuedTwice) {
  ManualRunWorld world(manual_store());
  ASSERT_TRUE(enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "s-1"));
  // Taken after the first run, which may itself have moved the revision; only a change caused by
  // the refused second call would show.
  const auto revision = world.state.store_revision->load();
  auto second = enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "s-1");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "任务已有执行实例");
  EXPECT_EQ(world.store().kestrix_job_executions.size(), 1u);
  EXPECT_EQ(world.state.store_revision->load(), revision);  // a failed step schedules no save
}

TEST(KestrixManualRun, TaskSessionsAreOnePerTaskAndBoundToTheSpacesKestrixContext) {
  ManualRunWorld world(manual_store());
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string> task_id;
    std::string title;
    std::string session_id;
    std::string session_title;
  };
  // A session of its own needs both a kind and a task id that is not blank; otherwise the space's
  // shared session is used. In "../a.b" the two dots, the slash and the last dot each become "-",
  // which gives "---a-b". Titles are trimmed, and a blank one falls back to the default.
  const Case cases[] = {
      {"scheduled", "task-7", "  Morning  ", "context-session:kestrix:automation:space-1:scheduled:task-7", "Morning"},
      // A slash or a dot in the task id cannot open a path inside the session id.
      {"long_cycle", "../a.b", "t", "context-session:kestrix:automation:space-1:long_cycle:---a-b", "t"},
      {"scheduled", "  ", "", "context-session:kestrix:kestrix-singleton:space-1", "Kestrix 自动化"},
      {std::nullopt, "task-7", " ", "context-session:kestrix:kestrix-singleton:space-1", "Kestrix 自动化"},
  };
  for (const Case& c : cases) {
    auto session_id = ensure_kestrix_task_session_record(world.state, c.kind, c.task_id, c.title);
    ASSERT_TRUE(session_id) << session_id.error();
    EXPECT_EQ(*session_id, c.session_id);
  }
  const store::AppStore store = world.store();
  // Four calls leave three sessions, because the last two cases both end at the shared one.
  ASSERT_EQ(store.chat_sessions.size(), 3u);
  for (const Case& c : cases) {
    auto session = std::ranges::find_if(store.chat_sessions, [&](const auto& s) { return s.id == c.session_id; });
    ASSERT_NE(session, store.chat_sessions.end());
    EXPECT_EQ(session->title, c.session_title) << c.session_id;  // the first call made it
    EXPECT_EQ((*session->metadata)["contextType"], "kestrix");
    // The context id is the same for all of them: a task's session still belongs to the space's
    // one Kestrix context.
    EXPECT_EQ((*session->metadata)["contextId"], "kestrix-singleton:space-1");
    EXPECT_EQ((*session->metadata)["isContextBound"], true);
  }
  EXPECT_EQ(kestrix_session_id_for_space("space-1"), "context-session:kestrix:kestrix-singleton:space-1");
}

TEST(KestrixManualRun, BindingASessionTwiceKeepsOneSessionWithTheLaterStamp) {
  store::AppStore initial = manual_store();
  // Stored beforehand with its own title and an unrelated metadata member, to show that binding
  // merges into a session and does not replace it.
  store::ChatSessionRecord existing;
  existing.id = "context-session:kestrix:kestrix-singleton:space-1";
  existing.title = "Kestrix";
  existing.created_at = "5";
  existing.updated_at = "5";
  existing.metadata = Json{{"pinnedNote", "kept"}};
  initial.chat_sessions.push_back(existing);
  ManualRunWorld world(initial);

  constexpr std::int64_t kFirst = 1'760'000'000'000;
  for (std::int64_t at : {kFirst, kFirst + 5}) {
    // The pin lasts for one round of the loop, so the two binds see clock values 5 ms apart.
    ScopedClockPin pin(at);
    auto bound = bind_kestrix_session_in_store(world.state, existing.id, "ignored", "kestrix-singleton:space-1");
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, existing.id);
  }
  const store::AppStore store = world.store();
  ASSERT_EQ(store.chat_sessions.size(), 1u);
  EXPECT_EQ(store.chat_sessions[0].title, "Kestrix");
  // The second bind must stamp again although the session was already bound; the title handed in
  // is dropped both times.
  EXPECT_EQ(store.chat_sessions[0].updated_at, std::to_string(kFirst + 5));
  EXPECT_EQ((*store.chat_sessions[0].metadata)["pinnedNote"], "kept");
  EXPECT_EQ((*store.chat_sessions[0].metadata)["contextType"], "kestrix");
}

TEST(KestrixManualRun, TheAutomationMessageIsAddedOncePerSessionAndExecution) {
  ManualRunWorld world(manual_store());
  const std::string session = "context-session:kestrix:automation:space-1:scheduled:s-1";
  ASSERT_TRUE(append_kestrix_automation_message_in_store(world.state, session, "jobexec-1", "write the brief"));
  // The repeat succeeds without adding anything, so a caller may retry; the text of the first call
  // stays.
  ASSERT_TRUE(append_kestrix_automation_message_in_store(world.state, session, "jobexec-1", "again"));
  // Another execution, or the same execution in another session, is a message of its own.
  ASSERT_TRUE(append_kestrix_automation_message_in_store(world.state, session, "jobexec-2", "next"));
  ASSERT_TRUE(append_kestrix_automation_message_in_store(world.state, "other", "jobexec-1", "elsewhere"));

  const store::AppStore store = world.store();
  // Four calls, one of them a repeat of the pair (session, "jobexec-1"), leave three messages.
  ASSERT_EQ(store.chat_messages.size(), 3u);
  const store::ChatMessageRecord& message = store.chat_messages[0];
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(message.id.rfind("message-", 0), 0u);
  EXPECT_EQ(message.session_id, session);
  EXPECT_EQ(message.role, "user");
  EXPECT_EQ(message.content, "write the brief");
  EXPECT_FALSE(message.display_content);
  EXPECT_FALSE(message.attachment);
  // The execution id is kept in the metadata, which ties the stored message to its run.
  EXPECT_EQ(message.metadata, (Json{{"automationExecutionId", "jobexec-1"}, {"kind", "kestrix-automation-user"}}));
  EXPECT_NE(store.chat_messages[1].id, message.id);
}

TEST(KestrixManualRun, PostRunSyncBringsTheDefinitionsInStep) {
  ManualRunWorld world(manual_store());
  ASSERT_TRUE(resync_kestrix_job_definitions_in_store(world.state));
  // One definition for each of the two tasks in manual_store, which starts with none.
  EXPECT_EQ(world.store().kestrix_job_definitions.size(), 2u);
}

TEST(KestrixManualRun, EveryStepFailsOnADamagedStoreLock) {
  ManualRunWorld world(manual_store());
  // From here on each step must return the lock error as an ordinary result; none may throw or
  // answer with a value.
  world.poison();
  EXPECT_EQ(enqueue_kestrix_manual_run_in_store(world.state, KestrixTaskKind::scheduled, "s-1").error().message(),
            "状态锁已损坏");
  EXPECT_EQ(ensure_kestrix_task_session_record(world.state, "scheduled", "s-1", "t").error().message(), "状态锁已损坏");
  EXPECT_EQ(bind_kestrix_session_in_store(world.state, "s", "t", "c").error().message(), "状态锁已损坏");
  EXPECT_EQ(append_kestrix_automation_message_in_store(world.state, "s", "e", "m").error().message(), "状态锁已损坏");
  EXPECT_EQ(resync_kestrix_job_definitions_in_store(world.state).error().message(), "状态锁已损坏");
}

}  // namespace manual_run_test
}  // namespace vantor::kestrix
