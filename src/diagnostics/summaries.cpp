/*
 * Builds two JSON reports: the state of the background workers, and a runtime summary that embeds
 * the first beside averages over recent activity. The runtime summary first copies what it needs
 * from the store, the metric windows and the warm state, one lock after another, and then computes
 * its sections from those copies. The sections work on lists of pointers into the copies, ordered
 * newest first, which they group, average and sort. A damaged lock makes the runtime summary fail
 * as a whole while it is copying, whereas the worker report writes the trouble into the field
 * concerned and carries on.
 */
#include "diagnostics/summaries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistant_core/runtime_slots.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "assistant_core/daemon_runtime.h"
#include "cli_runtime/types/enums.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "persistence/store_access.h"
#include "runtime_records/context_bundle.h"
#include "runtime_records/kestrix_jobs.h"
#include "runtime_records/session_records.h"
#include "runtime_records/warm_cache.h"
#include "state/app_state.h"

namespace vantor::diagnostics {

namespace types = runtime_records;

// Counts records by a key text derived from each: a JSON object with sorted keys and
// integer values, holding only keys that occur.
template <class Record, class KeyOf>
Json count_values(const std::vector<Record>& records, KeyOf key) {
  // The ordered map gives the sorted keys, and a key seen for the first time starts at zero.
  // Statuses "queued", "failed", "queued" give {"failed": 1, "queued": 2}.
  std::map<std::string, std::uint64_t> counts;
  for (const auto& record : records) ++counts[std::string(key(record))];
  // Made an object up front so that no records give {} and not null.
  Json out = Json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  return out;
}

// ---------------------------------------------------------------------------------
// Scheduled-agent tasks

namespace {

// Length of the "recent" lists, applied to each list separately; the counts and averages beside
// them are not cut by it.
constexpr std::size_t kRecentLimit = 12;

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json execution_snapshot(const types::KestrixJobExecutionRecord& e) {
  return Json{{"attemptNo", e.attempt_no},
              {"checkpoints", Json(e.checkpoints)},
              {"definitionId", e.definition_id},
              {"executionId", e.id},
              {"lastError", optional_text(e.last_error)},
              {"lastHeartbeatAt", optional_text(e.last_heartbeat_at)},
              {"retryBucket", optional_text(e.retry_bucket)},
              {"runId", optional_text(e.run_id)},
              {"scheduledForAt", optional_text(e.scheduled_for_at)},
              {"status", e.status},
              {"trigger", optional_text(e.trigger)},
              {"updatedAt", e.updated_at}};
}

}  // namespace

// Sums up definitions and executions in one pass over each. It takes no lock itself, so a caller
// passing the store's own vectors must hold the store lock for the whole call.
Json build_kestrix_task_summary(const std::vector<types::KestrixJobDefinitionRecord>& definitions,
                                const std::vector<types::KestrixJobExecutionRecord>& executions) {
  std::uint64_t drafts = 0, active = 0, paused = 0;
  for (const auto& definition : definitions) {
    // Confirmation is tested before enabled, so a definition that is enabled but still needs
    // confirmation counts as a draft only. Each definition lands in exactly one count, and the
    // three add up to the total.
    if (definition.requires_confirmation) {
      ++drafts;
    } else if (definition.enabled) {
      ++active;
    } else {
      ++paused;
    }
  }
  std::uint64_t running = 0, failed = 0, succeeded = 0;
  Json recent = Json::array();
  for (const auto& execution : executions) {
    const auto& s = execution.status;
    // Queued, leased and retrying executions count as running too. A status outside these three
    // groups is counted in the total alone, so the three counts may add up to less than it.
    if (s == "running" || s == "retrying" || s == "queued" || s == "leased") {
      ++running;
    } else if (s == "failed" || s == "dead_lettered") {
      ++failed;
    } else if (s == "succeeded" || s == "completed") {
      ++succeeded;
    }
    // Takes the first twelve unarchived executions in the order given, without sorting, so the
    // caller's order decides which ones show. Archived executions are skipped here but have
    // already been counted above.
    if (!execution.archived_at && recent.size() < kRecentLimit) {
      recent.push_back(execution_snapshot(execution));
    }
  }
  return Json{
      {"definitions",
       {{"active", active}, {"drafts", drafts}, {"paused", paused}, {"total", definitions.size()}}},
      {"executions",
       {{"failed", failed},
        {"recent", std::move(recent)},
        {"running", running},
        {"succeeded", succeeded},
        {"total", executions.size()}}}};
}

// ---------------------------------------------------------------------------------
// Background workers

Json build_background_worker_summary(AppState& state, const BackgroundWorkerFigureReader& read_figures) {
  // Each slot is read under its own lock, one at a time; a damaged lock reads as "not
  // running" so the summary itself never fails.
  const BackgroundWorkerFigures figures = read_figures(state);
  const bool media_running = figures.media_runtime_running;
  // Read before the store is visited below, so the runtime's lock is not taken while the store
  // lock is held. The value is used twice, which keeps the two places in the report in agreement.
  const bool kestrix_running =
      state.kestrix_runtime.with([](const auto& slot) { return slot.has_value(); }, "").value_or(false);
  const Json listener = assistant_core::daemon_slot(state)
                            .with([](const std::optional<assistant_core::AssistantRuntime>& slot) {
                              // Host and port appear only while the slot holds a runtime; a reader
                              // must check "running" before looking for them.
                              if (!slot) return Json{{"running", false}};
                              return Json{{"host", slot->host}, {"port", slot->port}, {"running", true}};
                            }, "")
                            .value_or(Json{{"running", false}});
  const bool sidecar_running =
      assistant_core::sidecar_slot(state).with([](const auto& slot) { return slot.has_value(); }, "").value_or(false);
  // Without index figures the state becomes an error object, so the counters are missing and not
  // shown as zero.
  const auto& index = figures.knowledge_index;
  const Json knowledge_state = index ? Json{{"failedCount", index->failed_count},
                                            {"isBuilding", index->is_building},
                                            {"pendingCount", index->pending_count},
                                            {"pendingRebuild", index->pending_rebuild},
                                            {"watchedRootCount", index->watched_root_count}}
                                     : Json{{"error", "knowledge index state lock is poisoned"}};
  // Two separate atomic reads: a change of the store between them can pair a pending flag with a
  // later revision.
  const Json store_persist = Json{{"scheduled", state.store_save_pending->load()},
                                  {"version", state.store_revision->load()}};

  const auto& pressure = figures.media_pressure;
  // Either the pressure figures or the text of the error that prevented reading them.
  const Json media_pressure = pressure ? *pressure : Json{{"error", pressure.error().message()}};
  const std::uint64_t active_cli_processes = figures.active_cli_processes;

  // The three counts are made in one hold of the store lock, so they describe the same moment. The
  // worker figures they are combined with were read earlier.
  auto domains = persistence::with_store(state, [&](const store::AppStore& store) {
    Json cli_statuses = count_values(store.cli_executions, [](const auto& record) {
      return cli_runtime::types::as_str(record.status);
    });
    // A key that does not occur is left out: with every definition enabled there is no "disabled"
    // entry, and readers must take a missing key as zero.
    Json definitions = count_values(store.kestrix_job_definitions, [](const auto& record) {
      return record.enabled ? "enabled" : "disabled";
    });
    Json executions = count_values(store.kestrix_job_executions,
                                   [](const auto& record) { return record.status; });
    return Json{{"cliRuntime",
                 {{"activeProcesses", active_cli_processes}, {"executionsByStatus", cli_statuses}}},
                {"kestrix",
                 {{"definitionsByStatus", definitions},
                  {"executionsByStatus", executions},
                  {"runtimeRunning", kestrix_running}}}};
  });

  Json out = Json::object();
  out["generatedAt"] = now_ms();
  out["dedicatedWorkers"] = Json{{"assistantListener", listener},
                                 {"assistantSidecar", {{"running", sidecar_running}}},
                                 {"knowledgeWatcher", {{"running", true}, {"state", knowledge_state}}},
                                 {"logSink", {{"running", true}}}};
  out["coordinators"] = Json{
      {"kestrixRuntime", {{"running", kestrix_running}}},
      {"mediaRuntime", {{"pressure", media_pressure}, {"running", media_running}}},
      {"officialCacheRefresh", {{"inflight", state.official_refresh_running.load()}}},
      {"storePersist", store_persist}};
  // A store that cannot be read costs only this part; the worker and coordinator figures gathered
  // above are still reported.
  out["domains"] = domains ? std::move(*domains) : Json{{"error", domains.error().message()}};
  out["notes"] = Json::array({"phase0 snapshot is observational only",
                              "counts may include completed historical records from durable stores"});
  return out;
}

// ---------------------------------------------------------------------------------
// Runtime diagnostics summary

namespace {

// What the sections need from the store, copied so that grouping and averaging run after the store
// lock is released.
struct StoreSnapshot {
  // Advisor id to display name.
  std::unordered_map<std::string, std::string> advisor_names;
  // Session id to advisor id, holding only sessions for which an advisor was found. Tool results
  // carry just a session id and reach their advisor through this map.
  std::unordered_map<std::string, std::string> session_advisors;
  // Newest first and at most kToolResultLimit long; tool_section relies on that order.
  std::vector<types::SessionToolResultRecord> tool_results;
  // Already finished JSON, built under the store lock so that definitions and executions need not
  // be copied.
  Json kestrix_tasks;
};

// The warm entries without their map keys; each entry carries its own runtime mode, by which the
// summary sorts them.
struct WarmCopy {
  std::vector<types::RuntimeWarmEntry> entries;
  std::int64_t last_warmed_at = 0;
};

// Averages the values that are present. A record without a value is left out of the divisor as
// well as the sum: 100, absent, 300 gives 200, not 133.
template <class Record, class Field>
double mean_of(const std::vector<const Record*>& records, Field field) {
  double sum = 0.0;
  double count = 0.0;
  for (const Record* record : records) {
    const std::optional<std::int64_t> value = field(*record);
    if (!value) continue;
    sum += static_cast<double>(*value);
    count += 1.0;
  }
  // No values give 0 and avoid 0/0, whose NaN would be written to JSON as null.
  return count > 0.0 ? sum / count : 0.0;
}

// The pointers refer into the window passed in, so it must outlive the list and stay unchanged
// while the list is used.
template <class Record>
std::vector<const Record*> pointers(const std::deque<Record>& window) {
  std::vector<const Record*> out;
  out.reserve(window.size());
  for (const auto& record : window) out.push_back(&record);
  return out;
}

// Groups records (newest first) by key, keeping each group newest first. Records whose
// key is absent join no group.
template <class Record, class KeyOf>
std::vector<std::pair<std::string, std::vector<const Record*>>> group_by(
    const std::vector<const Record*>& records, KeyOf key_of) {
  std::vector<std::pair<std::string, std::vector<const Record*>>> groups;
  // Holds positions in `groups`, not pointers to the groups, because the vector moves its elements
  // as it grows.
  std::unordered_map<std::string, std::size_t> index;
  for (const Record* record : records) {
    std::optional<std::string> key = key_of(*record);
    if (!key) continue;
    // groups.size() is the position a new group is about to take; for a known key nothing is
    // inserted and the stored position is used. Keys a, b, a give group a with the first and third
    // record, then group b with the second.
    auto [it, inserted] = index.try_emplace(*key, groups.size());
    if (inserted) groups.push_back({*key, {}});
    // A group gets its first record in the same step that creates it, so no group is empty and
    // callers may use front(), which is its newest record.
    groups[it->second].second.push_back(record);
  }
  return groups;
}

// The sort is stable, so items with equal values keep the order in which group_by first met them,
// the most recently seen first. Each item must already hold the key as a number, since at() throws
// when it is missing.
void sort_desc_by(Json& items, const char* key) {
  std::stable_sort(items.begin(), items.end(), [key](const Json& a, const Json& b) {
    return a.at(key).get<std::int64_t>() > b.at(key).get<std::int64_t>();
  });
}

// An advisor no longer in the store, or never there, is shown by its id, so its metrics still have
// a label.
std::string advisor_name_or_id(const StoreSnapshot& snapshot, const std::string& advisor_id) {
  auto it = snapshot.advisor_names.find(advisor_id);
  return it != snapshot.advisor_names.end() ? it->second : advisor_id;
}

// The records must come newest first, as the first twelve are taken; the to_json overload follows
// from the record type.
template <class Record>
Json recent_items(const std::vector<const Record*>& records) {
  Json out = Json::array();
  for (std::size_t i = 0; i < records.size() && i < kRecentLimit; ++i) out.push_back(to_json(*records[i]));
  return out;
}

// Adapts a plain integer member to the optional result mean_of expects. Such a value counts as
// present even when it is 0, so zeros pull the average down.
template <class R>
auto field(std::int64_t R::*member) {
  return [member](const R& record) -> std::optional<std::int64_t> { return record.*member; };
}

Json persona_means(const std::vector<const AdvisorPersonaMetric*>& records) {
  using R = AdvisorPersonaMetric;
  // Search time is the one optional figure here and is passed as its own lambda: runs without a
  // search time do not lower its average, while their zero hit counts do lower the others.
  return Json{
      {"avgAdvisorKnowledgeHits", mean_of(records, field(&R::advisor_knowledge_hit_count))},
      {"avgElapsedMs", mean_of(records, field(&R::elapsed_ms))},
      {"avgKnowledgeFiles", mean_of(records, field(&R::knowledge_file_count))},
      {"avgManuscriptHits", mean_of(records, field(&R::manuscript_hit_count))},
      {"avgSearchElapsedMs", mean_of(records, [](const R& r) { return r.search_elapsed_ms; })},
      {"avgSearchHits", mean_of(records, field(&R::search_hit_count))}};
}

// A window's means, the same means per advisor (newest advisor first) and the recent
// items.
template <class Metric, class Means>
Json advisor_section(const std::deque<Metric>& window, const StoreSnapshot& snapshot, Means means) {
  // The window comes newest first, which the group fronts and the recent list below depend on.
  const auto records = pointers(window);
  // The means create the object and the remaining keys are added to it, so `means` must return a
  // JSON object and should use none of the names set below.
  Json out = means(records);
  Json by_advisor = Json::array();
  for (const auto& [advisor_id, group] :
       group_by(records, [](const auto& r) { return std::optional(r.advisor_id); })) {
    Json item = means(group);
    item["advisorId"] = advisor_id;
    item["advisorName"] = advisor_name_or_id(snapshot, advisor_id);
    item["count"] = group.size();
    // The front record is the group's newest, so its time is the advisor's last activity.
    item["lastAt"] = group.front()->created_at;
    by_advisor.push_back(std::move(item));
  }
  sort_desc_by(by_advisor, "lastAt");
  out["byAdvisor"] = std::move(by_advisor);
  out["count"] = records.size();
  out["recent"] = recent_items(records);
  return out;
}

Json persona_section(const std::deque<AdvisorPersonaMetric>& window, const StoreSnapshot& snapshot) {
  return advisor_section(window, snapshot, persona_means);
}

Json ingest_means(const std::vector<const AdvisorKnowledgeIngestMetric*>& records) {
  using R = AdvisorKnowledgeIngestMetric;
  return Json{{"avgElapsedMs", mean_of(records, field(&R::elapsed_ms))},
              {"avgImportedFiles", mean_of(records, field(&R::imported_file_count))},
              {"avgTotalKnowledgeFiles", mean_of(records, field(&R::total_knowledge_file_count))}};
}

Json ingest_section(const std::deque<AdvisorKnowledgeIngestMetric>& window,
                    const StoreSnapshot& snapshot) {
  return advisor_section(window, snapshot, ingest_means);
}

// Works like advisor_section, but queries may have no advisor and are also grouped by runtime
// mode.
Json query_section(const std::deque<RuntimeQueryMetric>& window, const StoreSnapshot& snapshot) {
  using R = RuntimeQueryMetric;
  const auto records = pointers(window);
  auto means = [](const std::vector<const R*>& list) {
    return Json{{"avgActiveSkillCount", mean_of(list, field(&R::active_skill_count))},
                {"avgElapsedMs", mean_of(list, field(&R::elapsed_ms))},
                {"avgPromptChars", mean_of(list, field(&R::prompt_chars))}};
  };
  // Kept apart from the other means because the entries per mode do not carry this figure.
  auto response_mean = [](const std::vector<const R*>& list) {
    return mean_of(list, field(&R::response_chars));
  };
  Json out = means(records);
  out["avgResponseChars"] = response_mean(records);
  Json by_advisor = Json::array();
  // Queries without an advisor join no group here, though they count in the overall means and in
  // byMode. The counts in byAdvisor may therefore add up to less than "count".
  for (const auto& [advisor_id, group] : group_by(records, [](const R& r) { return r.advisor_id; })) {
    Json item = means(group);
    item["avgResponseChars"] = response_mean(group);
    item["advisorId"] = advisor_id;
    item["advisorName"] = advisor_name_or_id(snapshot, advisor_id);
    item["count"] = group.size();
    item["lastAt"] = group.front()->created_at;
    by_advisor.push_back(std::move(item));
  }
  sort_desc_by(by_advisor, "lastAt");
  Json by_mode = Json::array();
  for (const auto& [mode, group] :
       group_by(records, [](const R& r) { return std::optional(r.runtime_mode); })) {
    Json item = means(group);
    item["count"] = group.size();
    item["runtimeMode"] = mode;
    by_mode.push_back(std::move(item));
  }
  // Modes are ordered by number of queries, not by time; among equal counts the mode used most
  // recently comes first.
  sort_desc_by(by_mode, "count");
  out["byAdvisor"] = std::move(by_advisor);
  out["byMode"] = std::move(by_mode);
  out["count"] = records.size();
  out["recent"] = recent_items(records);
  return out;
}

// Groups by skill name alone, so one skill used in several runtime modes makes a single entry, and
// lastRuntimeMode is the mode of its newest invocation.
Json skill_section(const std::deque<SkillInvocationMetric>& window) {
  using R = SkillInvocationMetric;
  const auto records = pointers(window);
  Json out = Json{{"avgActiveSkillCount", mean_of(records, field(&R::active_skill_count))},
                  {"avgElapsedMs", mean_of(records, field(&R::elapsed_ms))}};
  Json by_skill = Json::array();
  for (const auto& [skill, group] :
       group_by(records, [](const R& r) { return std::optional(r.skill_name); })) {
    const auto persisted = std::count_if(group.begin(), group.end(),
                                         [](const R* r) { return r->persisted_to_session; });
    by_skill.push_back(Json{{"avgActiveSkillCount", mean_of(group, field(&R::active_skill_count))},
                            {"avgElapsedMs", mean_of(group, field(&R::elapsed_ms))},
                            {"count", group.size()},
                            {"lastAt", group.front()->created_at},
                            {"lastRuntimeMode", group.front()->runtime_mode},
                            {"persistedCount", persisted},
                            {"skillName", skill}});
  }
  sort_desc_by(by_skill, "lastAt");
  out["bySkill"] = std::move(by_skill);
  out["count"] = records.size();
  out["recent"] = recent_items(records);
  return out;
}

// Reports on the tool results kept in the snapshot, so its counts and rates cover at most
// kToolResultLimit results and not the whole history.
Json tool_section(const StoreSnapshot& snapshot) {
  using R = types::SessionToolResultRecord;
  std::vector<const R*> records;
  // The helper `pointers` takes a deque and these results are in a vector, so the list is built
  // here; the snapshot must outlive it.
  for (const auto& record : snapshot.tool_results) records.push_back(&record);
  // Finds the advisor through the session. A result whose session has no known advisor stays out
  // of byAdvisor but still counts in byTool and the totals.
  auto advisor_of = [&](const R& r) -> std::optional<std::string> {
    auto it = snapshot.session_advisors.find(r.session_id);
    if (it == snapshot.session_advisors.end()) return std::nullopt;
    return it->second;
  };
  auto success_rate = [](const std::vector<const R*>& list) {
    const auto ok = std::count_if(list.begin(), list.end(), [](const R* r) { return r->success; });
    // A share from 0 to 1: three successes in four give 0.75. The casts prevent integer division,
    // which would give 0, and an empty list gives 0 without dividing.
    return list.empty() ? 0.0 : static_cast<double>(ok) / static_cast<double>(list.size());
  };
  const auto success_count =
      std::count_if(records.begin(), records.end(), [](const R* r) { return r->success; });

  Json by_tool = Json::array();
  for (const auto& [tool, group] :
       group_by(records, [](const R& r) { return std::optional(r.tool_name); })) {
    by_tool.push_back(Json{{"count", group.size()},
                           {"lastAt", group.front()->created_at},
                           {"successRate", success_rate(group)},
                           {"toolName", tool}});
  }
  sort_desc_by(by_tool, "lastAt");
  Json by_advisor = Json::array();
  for (const auto& [advisor_id, group] : group_by(records, advisor_of)) {
    by_advisor.push_back(Json{{"advisorId", advisor_id},
                              {"advisorName", advisor_name_or_id(snapshot, advisor_id)},
                              {"count", group.size()},
                              {"lastAt", group.front()->created_at},
                              {"successRate", success_rate(group)}});
  }
  sort_desc_by(by_advisor, "lastAt");
  Json recent = Json::array();
  for (std::size_t i = 0; i < records.size() && i < kRecentLimit; ++i) {
    const R& r = *records[i];
    const auto advisor_id = advisor_of(r);
    // Here an unknown name stays null, unlike in byAdvisor, where the id takes its place.
    Json name = nullptr;
    if (advisor_id) {
      auto it = snapshot.advisor_names.find(*advisor_id);
      if (it != snapshot.advisor_names.end()) name = it->second;
    }
    recent.push_back(Json{{"advisorId", advisor_id ? Json(*advisor_id) : Json(nullptr)},
                          {"advisorName", std::move(name)},
                          {"createdAt", r.created_at},
                          {"sessionId", r.session_id},
                          {"success", r.success},
                          {"summaryText", optional_text(r.summary_text)},
                          {"toolName", r.tool_name}});
  }
  return Json{{"byAdvisor", std::move(by_advisor)},
              {"byTool", std::move(by_tool)},
              {"count", records.size()},
              {"recent", std::move(recent)},
              {"successCount", success_count},
              {"successRate", success_rate(records)}};
}

// Applied after sorting, so it keeps the newest results.
constexpr std::size_t kToolResultLimit = 100;

// Runs while the store lock is held, so it only copies and counts; the grouping is left to the
// sections.
StoreSnapshot snapshot_store(const store::AppStore& store) {
  StoreSnapshot out;
  for (const auto& advisor : store.advisors) out.advisor_names[advisor.id] = advisor.name;
  for (const auto& session : store.chat_sessions) {
    if (!session.metadata) continue;
    // An explicit advisorId wins. Otherwise contextId is taken as the advisor, but only for an
    // "advisor-discussion" context, since in other contexts it need not name one.
    auto advisor = payload_string(*session.metadata, "advisorId");
    if (!advisor && payload_string(*session.metadata, "contextType") == "advisor-discussion") {
      advisor = payload_string(*session.metadata, "contextId");
    }
    if (advisor) out.session_advisors[session.id] = *advisor;
  }
  // Sorting and cutting work on this copy, so the store's own list keeps its order and length.
  out.tool_results = store.session_tool_results;
  // Newest first, with results of the same time left in store order. This has to come before the
  // cut below, which drops whatever is at the end.
  std::stable_sort(out.tool_results.begin(), out.tool_results.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  if (out.tool_results.size() > kToolResultLimit) out.tool_results.resize(kToolResultLimit);
  out.kestrix_tasks = build_kestrix_task_summary(store.kestrix_job_definitions,
                                                 store.kestrix_job_executions);
  return out;
}

// Reports the size of the system prompt, not its text, and whether model metadata is present, not
// what it holds.
Json warm_entry_item(const types::RuntimeWarmEntry& entry) {
  return Json{{"contextBundle", types::write_record_value(entry.context_summary)},
              {"hasModelConfig", entry.metadata.has_value()},
              // Warm entries are built without a long-term context section.
              {"longTermContextChars", 0},
              {"mode", entry.runtime_mode},
              {"systemPromptChars", char_count(entry.context_prompt)},
              {"warmedAt", entry.warmed_at}};
}

// The approval runtime has no state in the application yet; it reports what an
// application without any approval request reports.
Result<Json> approval_snapshot_value(AppState&) {
  return Json{{"pending", Json::array()},
              {"pendingCount", 0},
              {"recent", Json::array()},
              {"resolvedCount", 0}};
}

}  // namespace

// Fails with the first error met while copying the store, the metric windows or the warm state,
// and returns no partial report. Once these copies exist, a lock that cannot be read in the worker
// part shows up inside the JSON instead.
Result<Json> build_runtime_diagnostics_summary(AppState& state, const BackgroundWorkerFigureReader& read_figures) {
  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) { return snapshot_store(store); });
  if (!snapshot) return fail(snapshot.error());

  // Copies all windows in one hold of the lock, so they belong to the same moment. The sections
  // below keep pointers into this copy while they run.
  auto windows = diagnostics::metrics_slot(state).with([](const DiagnosticsState& current) { return current; },
                                                       kDiagnosticsLockPoisoned);
  if (!windows) return fail(windows.error());

  auto warm = state.runtime_warm_state.with(
      [](const types::RuntimeWarmState& current) {
        WarmCopy copy;
        for (const auto& [mode, entry] : current.entries) copy.entries.push_back(entry);
        copy.last_warmed_at = current.refreshed_at;
        return copy;
      },
      kRuntimeWarmLockPoisoned);
  if (!warm) return fail(warm.error());

  auto approvals = approval_snapshot_value(state);
  if (!approvals) return fail(approvals.error());

  Json out = Json::object();
  out["generatedAt"] = now_ms();
  Json entries = Json::array();
  // Sorted by mode so that the output does not depend on the iteration order of the container.
  std::stable_sort(warm->entries.begin(), warm->entries.end(),
                   [](const auto& a, const auto& b) { return a.runtime_mode < b.runtime_mode; });
  for (const auto& entry : warm->entries) entries.push_back(warm_entry_item(entry));
  out["runtimeWarm"] = Json{{"entries", std::move(entries)}, {"lastWarmedAt", warm->last_warmed_at}};
  out["approvals"] = std::move(*approvals);

  Json phase0 = Json::object();
  // Takes the store lock again, which is possible because the snapshot above has already released
  // it. Its counts may therefore be slightly newer than those in the other sections, and it
  // carries its own generatedAt.
  phase0["backgroundWorkers"] = build_background_worker_summary(state, read_figures);
  phase0["personaGeneration"] = persona_section(windows->persona_metrics, *snapshot);
  phase0["knowledgeIngest"] = ingest_section(windows->knowledge_ingest_metrics, *snapshot);
  phase0["runtimeQueries"] = query_section(windows->runtime_query_metrics, *snapshot);
  phase0["skillInvocations"] = skill_section(windows->skill_invocation_metrics);
  phase0["toolCalls"] = tool_section(*snapshot);
  // Moves the JSON out of the snapshot, leaving its other members untouched; nothing may read
  // kestrix_tasks after this.
  phase0["kestrixTasks"] = std::move(snapshot->kestrix_tasks);
  out["phase0"] = std::move(phase0);
  return out;
}

}  // namespace vantor::diagnostics
