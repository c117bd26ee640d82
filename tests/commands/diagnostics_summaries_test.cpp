/*
 * Builds application states by hand and checks the JSON that three summary builders make from
 * them: the task summary, the background worker summary and the runtime diagnostics summary. The
 * first takes plain record vectors. The other two read an AppState and are handed the worker
 * figures as a function pointer. Records reach a state through its store, through its slots or
 * through the metric recording calls, and must be there before the summary is built. Throwing
 * inside a slot or store callback leaves that lock damaged for later callers, which is how the
 * failure cases are set up.
 */
#include "diagnostics/summaries.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/daemon_runtime.h"
#include "assistant_core/runtime_slots.h"
#include "commands/state_access.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "persistence/store_access.h"
#include "runtime_records/kestrix_jobs.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::diagnostics {
namespace {

namespace types = runtime_records;

// Each record gets the same definition and the same updated_at, so tests built on it tell
// executions apart by id, status and archiving alone.
types::KestrixJobExecutionRecord execution(std::string id, std::string status, bool archived = false) {
  types::KestrixJobExecutionRecord record;
  record.id = std::move(id);
  record.definition_id = "def";
  record.status = std::move(status);
  record.updated_at = "5";
  if (archived) record.archived_at = "9";
  return record;
}

// The two flags are independent: definition(true, true) is an enabled draft, a case the summary
// has to put in one group only.
types::KestrixJobDefinitionRecord definition(bool enabled, bool draft) {
  types::KestrixJobDefinitionRecord record;
  record.enabled = enabled;
  record.requires_confirmation = draft;
  return record;
}

// Both vectors empty still gives every section, with zeros and an empty list rather than missing
// keys.
TEST(KestrixTaskSummary, CountsDefinitionsAndExecutionsAndListsUnarchivedOnes) {
  EXPECT_EQ(build_kestrix_task_summary({}, {}),
            Json::parse(R"({"definitions":{"active":0,"drafts":0,"paused":0,"total":0},
                            "executions":{"failed":0,"recent":[],"running":0,"succeeded":0,"total":0}})"));

  // Six executions of differing status, one of them archived, come before fourteen queued ones, so
  // the list of recent ones has to be cut.
  std::vector<types::KestrixJobExecutionRecord> executions = {
      execution("a", "failed", true), execution("b", "Running"), execution("c", "cancelled"),
      execution("d", "leased"),       execution("e", "completed"), execution("f", "dead_lettered")};
  for (int i = 0; i < 14; ++i) executions.push_back(execution(fmt::format("x{}", i), "queued"));
  // The three definitions are an enabled draft, an enabled one and a disabled one. Two are
  // enabled, yet active is 1: a definition that still needs confirmation counts as a draft and not
  // as active.
  const auto summary = build_kestrix_task_summary(
      {definition(true, true), definition(true, false), definition(false, false)}, executions);
  EXPECT_EQ(summary["definitions"],
            Json::parse(R"({"active":1,"drafts":1,"paused":1,"total":3})"));
  const auto& e = summary["executions"];
  // The total takes in the archived execution: 6 + 14 = 20. The three groups below add up to 2 +
  // 15 + 1 = 18, so two executions are in the total but in no group.
  EXPECT_EQ(e["total"], 20);
  EXPECT_EQ(e["failed"], 2);
  // Queued executions count as running. The fourteen of them leave room for just one of the six
  // others.
  EXPECT_EQ(e["running"], 15);
  EXPECT_EQ(e["succeeded"], 1);
  ASSERT_EQ(e["recent"].size(), 12u);
  EXPECT_EQ(e["recent"][0]["executionId"], "b");  // the archived "a" is never listed
  // Five unarchived executions, b to f, fill places 0 to 4, then x0 to x6 fill 5 to 11. With equal
  // updated_at values the list follows the order of the vector.
  EXPECT_EQ(e["recent"][11]["executionId"], "x6");
  // Comparing the text pins the exact set of keys and their order, shows unset fields written as
  // null, and shows the status passed on with its capital letter.
  EXPECT_EQ(dump_compact(e["recent"][0]),
            R"({"attemptNo":0,"checkpoints":[],"definitionId":"def","executionId":"b",)"
            R"("lastError":null,"lastHeartbeatAt":null,"retryBucket":null,"runId":null,)"
            R"("scheduledForAt":null,"status":"Running","trigger":null,"updatedAt":"5"})");
}

// The store is damaged in the last step because it stays so: figures read from it have to be
// checked before.
TEST(BackgroundWorkerSummary, ReportsWorkersAndStoreCountsAndSurvivesADamagedStore) {
  // Declared before the state, so it is destroyed after it; the state's file path lies inside this
  // folder.
  testing::TempHome home;
  store::AppStore store;
  store.kestrix_job_definitions = {definition(true, false), definition(true, false),
                                   definition(true, false), definition(false, false)};
  store.kestrix_job_executions = {execution("a", "odd status")};
  cli_runtime::types::CliExecutionRecord cli;
  cli.status = cli_runtime::types::CliExecutionStatus::running;
  // The list holds copies, so changing cli afterwards leaves these two running and the third,
  // pushed later, completed.
  store.cli_executions = {cli, cli};
  cli.status = cli_runtime::types::CliExecutionStatus::completed;
  store.cli_executions.push_back(cli);
  AppState state(home.root() / "vantor-state.json", std::move(store));
  // The revision counter is what storePersist reports as its version.
  state.store_revision->store(7);

  auto summary = build_background_worker_summary(state, &commands::background_worker_figures);
  EXPECT_EQ(summary["dedicatedWorkers"]["assistantListener"], Json::parse(R"({"running":false})"));
  EXPECT_EQ(summary["coordinators"]["storePersist"], Json::parse(R"({"scheduled":false,"version":7})"));
  EXPECT_EQ(summary["domains"]["kestrix"]["definitionsByStatus"],
            Json::parse(R"({"disabled":1,"enabled":3})"));
  // Here a status is used as the key just as it is stored, so an unfamiliar one gets a count of
  // its own.
  EXPECT_EQ(summary["domains"]["kestrix"]["executionsByStatus"], Json::parse(R"({"odd status":1})"));
  EXPECT_EQ(summary["domains"]["cliRuntime"]["executionsByStatus"],
            Json::parse(R"({"completed":1,"running":2})"));
  // One figure is shown in two places; the test asks that they agree, whatever the value.
  EXPECT_EQ(summary["domains"]["kestrix"]["runtimeRunning"],
            summary["coordinators"]["kestrixRuntime"]["running"]);
  EXPECT_EQ(summary["notes"], Json::parse(R"(["phase0 snapshot is observational only",
      "counts may include completed historical records from durable stores"])"));

  // The exception passes through with_store to the caller and leaves the store's lock damaged,
  // which the next summary has to cope with.
  EXPECT_THROW((void)persistence::with_store(state, [](const store::AppStore&) -> int {
                 throw std::runtime_error("x");
               }),
               std::runtime_error);
  summary = build_background_worker_summary(state, &commands::background_worker_figures);
  // The error takes the place of the whole domains section, while sections that do not depend on
  // the store are still there.
  EXPECT_EQ(summary["domains"], Json::parse(R"({"error":"状态锁已损坏"})"));
  EXPECT_TRUE(summary.contains("coordinators"));
}

TEST(BackgroundWorkerSummary, ReadsTheDaemonAndKnowledgeIndexSlots) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  (void)assistant_core::daemon_slot(state).with(
      [](auto& slot) {
        // The slot starts empty, which is reported as running false without host or port. Filling
        // it is enough for running true; no daemon is started here.
        slot.emplace();
        slot->host = "127.0.0.1";
        slot->port = 31937;
      },
      "");
  (void)knowledge_index::runtime_slot(state).with(
      [&](knowledge_index::KnowledgeIndexRuntimeState& index) {
        index.is_building = true;
        index.pending_count = 1;
        // The summary gives the number of watched roots, 2, and not their paths.
        index.watched_roots = {home.root(), home.root() / "b"};
      },
      "");
  auto summary = build_background_worker_summary(state, &commands::background_worker_figures);
  EXPECT_EQ(summary["dedicatedWorkers"]["assistantListener"],
            Json::parse(R"({"host":"127.0.0.1","port":31937,"running":true})"));
  EXPECT_EQ(summary["dedicatedWorkers"]["assistantSidecar"]["running"], false);
  EXPECT_EQ(summary["dedicatedWorkers"]["knowledgeWatcher"]["state"],
            Json::parse(R"({"failedCount":0,"isBuilding":true,"pendingCount":1,"pendingRebuild":false,
                            "watchedRootCount":2})"));
  EXPECT_EQ(summary["domains"]["cliRuntime"]["activeProcesses"], 0);

  EXPECT_THROW((void)knowledge_index::runtime_slot(state).with([](auto&) -> int { throw std::runtime_error("x"); }, ""),
               std::runtime_error);
  summary = build_background_worker_summary(state, &commands::background_worker_figures);
  // Only the state object turns into an error; the watcher's running flag beside it is still
  // reported.
  EXPECT_EQ(summary["dedicatedWorkers"]["knowledgeWatcher"]["state"],
            Json::parse(R"({"error":"knowledge index state lock is poisoned"})"));
  EXPECT_EQ(summary["dedicatedWorkers"]["knowledgeWatcher"]["running"], true);
}

// The elapsed time is ten times the creation time, so records made at 1, 2 and 3 take 10, 20 and
// 30 ms and average 20. A search time of nullopt stands for a record that has none.
AdvisorPersonaMetric persona(std::string advisor, std::int64_t at, std::optional<std::int64_t> search) {
  AdvisorPersonaMetric m;
  m.advisor_id = std::move(advisor);
  m.elapsed_ms = at * 10;
  m.search_elapsed_ms = search;
  m.search_hit_count = 2;
  m.created_at = at;
  return m;
}

// With nothing recorded, averages and rates must come out as 0.0 instead of dividing by a count of
// zero.
TEST(RuntimeDiagnosticsSummary, EmptyApplicationGivesZeroSections) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  auto summary = build_runtime_diagnostics_summary(state, &commands::background_worker_figures);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ((*summary)["runtimeWarm"], Json::parse(R"({"entries":[],"lastWarmedAt":0})"));
  EXPECT_EQ((*summary)["approvals"]["pendingCount"], 0);
  const auto& phase0 = (*summary)["phase0"];
  EXPECT_EQ(phase0["toolCalls"],
            Json::parse(R"({"byAdvisor":[],"byTool":[],"count":0,"recent":[],"successCount":0,"successRate":0.0})"));
  EXPECT_EQ(phase0["skillInvocations"],
            Json::parse(R"({"avgActiveSkillCount":0.0,"avgElapsedMs":0.0,"bySkill":[],"count":0,"recent":[]})"));
  // Json compares 0 and 0.0 as equal, so the type is asked for separately to be sure that a float
  // is written.
  EXPECT_TRUE(phase0["personaGeneration"]["avgSearchElapsedMs"].is_number_float());
  // Keys come out sorted: "approvals" first, "kestrixTasks" before "knowledgeIngest".
  const auto text = dump_compact(*summary);
  // rfind with position 0 can match only at the start, which makes this a "starts with" check.
  EXPECT_EQ(text.rfind("{\"approvals\"", 0), 0u);
  EXPECT_LT(text.find("\"kestrixTasks\""), text.find("\"knowledgeIngest\""));
}

TEST(RuntimeDiagnosticsSummary, WindowsAreAveragedGroupedAndListedNewestFirst) {
  testing::TempHome home;
  store::AppStore store;
  store::AdvisorRecord named;
  named.id = "adv-1";
  named.name = "Ada";
  store.advisors = {named};
  auto session = [](std::string id, Json metadata) {
    store::ChatSessionRecord record;
    record.id = std::move(id);
    record.metadata = std::move(metadata);
    return record;
  };
  // Three ways to find a session's advisor: s-both has an advisorId, which wins over its
  // contextId; s-blank has only spaces there, so its contextId is taken; s-none has neither and
  // gets no advisor.
  store.chat_sessions = {
      session("s-both", Json{{"advisorId", "adv-1"}, {"contextType", "advisor-discussion"}, {"contextId", "other"}}),
      session("s-blank", Json{{"advisorId", "  "}, {"contextType", "advisor-discussion"}, {"contextId", "adv-2"}}),
      session("s-none", Json{{"contextType", "advisor-discussion"}})};
  // The 103 results overfill the window of 100 by three. Times 5 to 102 give 98 results, so two of
  // the five dated 0 still fit.
  for (int i = 0; i < 103; ++i) {
    types::SessionToolResultRecord result;
    result.session_id = i % 3 == 0 ? "s-both" : (i % 3 == 1 ? "s-blank" : "s-none");
    result.tool_name = i % 2 ? "read" : "write";
    result.success = i % 4 != 0;
    result.created_at = i < 5 ? 0 : i;  // five equal oldest times: the cut keeps store order
    store.session_tool_results.push_back(result);
  }
  AppState state(home.root() / "vantor-state.json", std::move(store));

  ASSERT_TRUE(record_advisor_persona_metric(state, persona("adv-1", 1, std::nullopt)));
  ASSERT_TRUE(record_advisor_persona_metric(state, persona("adv-9", 2, std::nullopt)));
  ASSERT_TRUE(record_advisor_persona_metric(state, persona("adv-1", 3, 30)));
  // Odd numbers carry an advisor and multiples of three run as "team", so the groups below can be
  // counted by hand.
  for (int i = 0; i < 101; ++i) {
    RuntimeQueryMetric query;
    query.session_id = fmt::format("q{}", i);
    query.runtime_mode = i % 3 ? "chat" : "team";
    if (i % 2) query.advisor_id = "adv-1";
    query.response_chars = i;
    query.created_at = i;
    ASSERT_TRUE(record_runtime_query_metric(state, query));
  }

  auto summary = build_runtime_diagnostics_summary(state, &commands::background_worker_figures);
  ASSERT_TRUE(summary) << summary.error();
  const auto& phase0 = (*summary)["phase0"];

  const auto& persona_section = phase0["personaGeneration"];
  EXPECT_EQ(persona_section["count"], 3);
  EXPECT_EQ(persona_section["avgSearchElapsedMs"], 30.0);  // only records that have one
  EXPECT_EQ(persona_section["avgElapsedMs"], 20.0);
  ASSERT_EQ(persona_section["byAdvisor"].size(), 2u);
  EXPECT_EQ(persona_section["byAdvisor"][0]["advisorId"], "adv-1");
  EXPECT_EQ(persona_section["byAdvisor"][0]["advisorName"], "Ada");
  EXPECT_EQ(persona_section["byAdvisor"][0]["lastAt"], 3);
  EXPECT_EQ(persona_section["byAdvisor"][1]["advisorName"], "adv-9");  // no record: its id
  EXPECT_EQ(persona_section["byAdvisor"][1]["avgSearchElapsedMs"], 0.0);
  ASSERT_FALSE(persona_section["recent"].empty());
  EXPECT_EQ(persona_section["recent"][0]["createdAt"], 3);

  const auto& queries = phase0["runtimeQueries"];
  EXPECT_EQ(queries["count"], 100);  // the oldest of 101 fell out
  ASSERT_EQ(queries["recent"].size(), 12u);
  EXPECT_EQ(queries["recent"][0]["sessionId"], "q100");
  // Queries 1 to 100 remain, and their sizes add up to 5050, giving 50.5. With query 0 still in,
  // the average would be 50.
  EXPECT_EQ(queries["avgResponseChars"], 50.5);
  ASSERT_EQ(queries["byAdvisor"].size(), 1u);
  // The odd numbers from 1 to 99 are 50 queries; those without an advisor form no group.
  EXPECT_EQ(queries["byAdvisor"][0]["count"], 50);
  ASSERT_EQ(queries["byMode"].size(), 2u);
  // Of queries 1 to 100, 67 are "chat" and 33, the multiples of three, are "team".
  EXPECT_EQ(queries["byMode"][0]["runtimeMode"], "chat");
  EXPECT_FALSE(queries["byMode"][0].contains("lastAt"));

  const auto& tools = phase0["toolCalls"];
  EXPECT_EQ(tools["count"], 100);
  const auto& newest = tools["recent"][0];
  // Result 102 is the newest, and 102 % 3 == 0 puts it in s-both.
  EXPECT_EQ(newest["createdAt"], 102);
  EXPECT_EQ(newest["sessionId"], "s-both");
  EXPECT_EQ(newest["advisorName"], "Ada");
  bool saw_fallback_advisor = false;
  for (const auto& item : tools["recent"]) {
    if (item["sessionId"] == "s-blank") {
      EXPECT_EQ(item["advisorId"], "adv-2");
      EXPECT_TRUE(item["advisorName"].is_null());  // no advisor record: null here
      saw_fallback_advisor = true;
    }
    if (item["sessionId"] == "s-none") {
      EXPECT_TRUE(item["advisorId"].is_null());
    }
  }
  // Without this flag the checks on s-blank would pass unseen if the list held no such item.
  EXPECT_TRUE(saw_fallback_advisor);
  Json advisor_ids = Json::array();
  std::int64_t grouped = 0;
  for (const auto& item : tools["byAdvisor"]) {
    advisor_ids.push_back(item["advisorId"]);
    grouped += item["count"].get<std::int64_t>();
  }
  EXPECT_EQ(advisor_ids, Json::parse(R"(["adv-1","adv-2"])"));
  // Among the results dated 5 to 102, 33 belong to s-none, so the groups hold at most 67 of the
  // 100.
  EXPECT_LT(grouped, 100);  // sessions without an advisor are in no group
  // The group falls back to the advisor's id for a name, unlike the items of the recent list,
  // which give null.
  EXPECT_EQ(tools["byAdvisor"][1]["advisorName"], "adv-2");
}

// Unlike the worker summary, which carries an error inside its JSON, this one returns the error
// alone. Each block makes a new state, since a damaged lock stays damaged and each message has to
// come from its own lock.
TEST(RuntimeDiagnosticsSummary, DamagedLocksFailTheWholeSummary) {
  testing::TempHome home;
  {
    AppState state(home.root() / "vantor-state.json", store::AppStore{});
    EXPECT_THROW((void)diagnostics::metrics_slot(state).with(
                     [](DiagnosticsState&) -> int { throw std::runtime_error("x"); }, "x"),
                 std::runtime_error);
    EXPECT_EQ(build_runtime_diagnostics_summary(state, &commands::background_worker_figures).error().message(),
              "diagnostics lock 已损坏");
    // Recording goes through the same lock, so it is refused with the same message.
    EXPECT_EQ(record_skill_invocation_metric(state, {}).error().message(), "diagnostics lock 已损坏");
  }
  {
    AppState state(home.root() / "vantor-state.json", store::AppStore{});
    EXPECT_THROW((void)state.runtime_warm_state.with(
                     [](types::RuntimeWarmState&) -> int { throw std::runtime_error("x"); }, "x"),
                 std::runtime_error);
    EXPECT_EQ(build_runtime_diagnostics_summary(state, &commands::background_worker_figures).error().message(),
              "runtime warm lock 已损坏");
  }
  {
    AppState state(home.root() / "vantor-state.json", store::AppStore{});
    EXPECT_THROW((void)persistence::with_store(
                     state, [](const store::AppStore&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(build_runtime_diagnostics_summary(state, &commands::background_worker_figures).error().message(),
              "状态锁已损坏");
  }
}

TEST(RuntimeDiagnosticsSummary, WarmEntriesAreSortedByModeWithCharacterCounts) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  ASSERT_TRUE(state.runtime_warm_state.with(
      [](types::RuntimeWarmState& warm) {
        // The modes are added in reverse alphabetical order, so the sorted result cannot come from
        // the order of insertion.
        for (const char* mode : {"wander", "team", "kestrix"}) {
          types::RuntimeWarmEntry entry;
          entry.runtime_mode = mode;
          entry.context_prompt = "提示ab";
          entry.warmed_at = 11;
          // Only "wander" gets metadata, and below it is the entry that reports hasModelConfig as
          // true.
          if (std::string(mode) == "wander") entry.metadata = Json{{"runtimeMode", "wander"}};
          warm.entries[mode] = entry;
        }
        warm.refreshed_at = 12;
      },
      "x"));
  auto summary = build_runtime_diagnostics_summary(state, &commands::background_worker_figures);
  ASSERT_TRUE(summary);
  const auto& warm = (*summary)["runtimeWarm"];
  // The value is the state's refreshed_at, 12, and not the entries' own warmed_at, 11.
  EXPECT_EQ(warm["lastWarmedAt"], 12);
  ASSERT_EQ(warm["entries"].size(), 3u);
  EXPECT_EQ(warm["entries"][0]["mode"], "kestrix");
  EXPECT_EQ(warm["entries"][2]["mode"], "wander");
  EXPECT_EQ(warm["entries"][2]["hasModelConfig"], true);
  EXPECT_EQ(warm["entries"][0]["hasModelConfig"], false);
  // Characters are counted, not bytes: the prompt has two Chinese characters and two letters, so
  // 4, though it takes 8 bytes in UTF-8.
  EXPECT_EQ(warm["entries"][0]["systemPromptChars"], 4);
  EXPECT_EQ(warm["entries"][0]["longTermContextChars"], 0);
  EXPECT_TRUE(warm["entries"][0]["contextBundle"].contains("finalPromptChars"));
}

}  // namespace
}  // namespace vantor::diagnostics
