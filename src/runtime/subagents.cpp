#include "runtime/subagents.h"

#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/subagents/aggregation.h"
#include "runtime/subagents/child_execution.h"
#include "runtime/subagents/child_tasks.h"
#include "runtime/subagents/orchestration_run.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::spawner {
namespace {

using runtime_records::IntentRoute;
using types::SubAgentConfig;
using types::SubAgentOutput;
using types::SubAgentSpawnResult;

constexpr std::string_view kNoApplicationHandle = "real sub-agent orchestration needs an application handle";
// The children of one group that run at once: as many as a team member's executors run
// by default.
constexpr std::size_t kMaxConcurrentChildren = 5;

// One started child: what the run keeps to report it, and the worker's result.
struct StartedChild {
  SubAgentConfig config;
  SubAgentSpawnResult spawn;
  std::future<Result<SubAgentOutput>> worker;
};

events::OptText opt_view(const std::optional<std::string>& text) {
  return text ? events::OptText(*text) : std::nullopt;
}

events::SubagentLineage lineage_of(const StartedChild& child, std::string_view parent_task_id,
                                   const std::optional<std::string>& owner_session_id,
                                   std::string_view runtime_mode,
                                   const std::optional<std::string>& parent_runtime_id) {
  return events::SubagentLineage{parent_task_id,
                                 opt_view(owner_session_id),
                                 child.config.role_id,
                                 runtime_mode,
                                 child.spawn.child_runtime_id,
                                 child.spawn.child_task_id,
                                 child.spawn.child_session_id,
                                 opt_view(parent_runtime_id)};
}

// The run stops early on a store error or a failed join. Workers it leaves behind hold
// the application's own handle when there is one and finish on their own; any other
// handle is owned by the caller, so they are waited for (unreported) before returning.
void settle_unjoined(std::vector<StartedChild>& group, std::size_t from, bool workers_own_handle) {
  if (workers_own_handle) return;
  for (std::size_t i = from; i < group.size(); ++i) {
    if (group[i].worker.valid()) group[i].worker.wait();
  }
}

}  // namespace

Result<Json> run_real_subagent_orchestration_for_task(const state::AppHandle* app, AppState& state, const Json&,
                                                      std::string_view runtime_mode, std::string_view parent_task_id,
                                                      const std::optional<std::string>& owner_session_id,
                                                      const IntentRoute& route, std::string_view user_message,
                                                      const std::optional<Json>& metadata,
                                                      const std::optional<Json>& model_config) {
  if (app == nullptr) return fail(std::string(kNoApplicationHandle));
  // Workers that may outlive an early end of the run keep the application's handle alive.
  const std::shared_ptr<const state::AppHandle> owned_handle = state::shared_app_handle(*app);

  auto parent_runtime_id = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return ensure_parent_runtime_id(store, parent_task_id, owner_session_id); });
  if (!parent_runtime_id) return fail(parent_runtime_id.error());

  struct TeamSession {
    std::string id;
    std::optional<runtime_records::CollabSessionRecord> record;
  };
  auto team = persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<TeamSession> {
    auto id = ensure_collab_session_for_parent_task(store, parent_task_id, owner_session_id, runtime_mode, route);
    if (!id) return fail(id.error());
    TeamSession found{*id, std::nullopt};
    if (const auto* record = collab_runtime::find_collab_session(std::as_const(store), *id)) found.record = *record;
    return found;
  });
  if (!team) return fail(team.error());
  if (team->record) {
    events::emit_runtime_event_with_lineage(
        *app, "runtime:collab-session-changed", opt_view(team->record->owner_session_id), std::nullopt, std::nullopt,
        std::nullopt, Json{{"collabSessionId", team->id}, {"session", runtime_records::write_record_value(*team->record)}});
  }

  Json child_metadata = metadata && metadata->is_object() ? *metadata : Json::object();
  child_metadata["collabSessionId"] = team->id;
  std::vector<SubAgentConfig> configs = policy::build_subagent_configs(route, runtime_mode, parent_task_id,
                                                                       owner_session_id, child_metadata, model_config);
  std::map<std::uint64_t, std::vector<SubAgentConfig>> groups;
  for (SubAgentConfig& config : configs) {
    config.collab_session_id = team->id;
    groups[config.parallel_group].push_back(std::move(config));
  }

  std::vector<SubAgentOutput> outputs;
  for (auto& [group_number, group_configs] : groups) {
    std::vector<StartedChild> started;
    started.reserve(group_configs.size());
    // Every child of the group sees the outputs of the groups before it, never those of
    // its own group, however late it starts.
    const std::vector<SubAgentOutput> prior_outputs = outputs;
    const auto start_child = [&](const SubAgentConfig& config) -> Result<void> {
      IntentRoute child_route = child_route_for_role(route, config.role_id, parent_task_id);
      auto spawn = persistence::with_store_mut(state, [&](store::AppStore& store) {
        return create_child_runtime_records_in_store(store, parent_task_id, *parent_runtime_id, config, child_route);
      });
      if (!spawn) return fail(spawn.error());
      StartedChild child{config, *spawn, {}};
      events::emit_runtime_subagent_spawned(
          *app, lineage_of(child, parent_task_id, owner_session_id, runtime_mode, *parent_runtime_id));
      child.worker = base::spawn_blocking(
          [handle = owned_handle, raw = app, spawn = *spawn, config, child_route = std::move(child_route),
           message = std::string(user_message), prior = prior_outputs]() mutable {
            return execute_subagent_config(handle ? *handle : *raw, std::move(spawn), std::move(config),
                                           std::move(child_route), std::move(message), std::move(prior));
          });
      started.push_back(std::move(child));
      return {};
    };
    // At most kMaxConcurrentChildren children of a group run at once; each one joined
    // makes room for the next, so a long list of roles never starts all its children
    // (and their model requests) together.
    std::size_t next_to_start = 0;
    while (next_to_start < group_configs.size() && next_to_start < kMaxConcurrentChildren) {
      if (auto begun = start_child(group_configs[next_to_start]); !begun) {
        settle_unjoined(started, 0, owned_handle != nullptr);
        return fail(begun.error());
      }
      ++next_to_start;
    }

    for (std::size_t i = 0; i < started.size(); ++i) {
      StartedChild& child = started[i];
      Result<SubAgentOutput> result = fail(std::string());
      try {
        result = child.worker.get();
      } catch (const std::exception& crash) {
        settle_unjoined(started, i + 1, owned_handle != nullptr);
        return fail(fmt::format("subagent worker failed: {}", crash.what()));
      } catch (...) {
        settle_unjoined(started, i + 1, owned_handle != nullptr);
        return fail(std::string("subagent worker failed: unknown error"));
      }
      const events::SubagentLineage lineage =
          lineage_of(child, parent_task_id, owner_session_id, runtime_mode, *parent_runtime_id);
      if (result) {
        events::emit_runtime_subagent_finished(*app, lineage, "completed", result->summary, std::nullopt);
        outputs.push_back(std::move(*result));
      } else {
        const std::string& error = result.error().message();
        trace_subagent_line(state, subagent_failed_line(child.config, child.spawn, error));
        (void)persistence::with_store_mut(
            state, [&](store::AppStore& store) { record_child_failure(store, child.config, child.spawn, error); });
        events::emit_runtime_subagent_finished(*app, lineage, "failed", std::nullopt, error);
        outputs.push_back(failed_subagent_output(child.config, child.spawn, error));
      }
      if (next_to_start < group_configs.size()) {
        // `child` may move when the list grows: nothing of it is used past this point.
        if (auto begun = start_child(group_configs[next_to_start]); !begun) {
          settle_unjoined(started, i + 1, owned_handle != nullptr);
          return fail(begun.error());
        }
        ++next_to_start;
      }
    }
  }

  auto value = persistence::with_store(
      state, [&](const store::AppStore& store) { return aggregation::build_orchestration_value(store, outputs); });
  if (!value) return fail(value.error());

  bool any_failed = false;
  for (const Json& output : value->value("outputs", Json::array())) {
    const auto status = output.find("status");
    if (status != output.end() && status->is_string() && status->get<std::string>() == "failed") any_failed = true;
  }
  auto marked = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& task : store.runtime_tasks) {
      if (task.id != parent_task_id) continue;
      task.aggregation_status = any_failed ? "failed" : "completed";
      break;
    }
  });
  if (!marked) return fail(marked.error());
  return std::move(*value);
}

}  // namespace vantor::runtime::subagents::spawner
