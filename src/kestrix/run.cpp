#include "kestrix/run.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/exchange.h"
#include "base/async.h"
#include "base/text_helpers.h"
#include "kestrix/manual_run.h"
#include "kestrix/outputs.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "runtime/work_items.h"
#include "scheduler/runner_pass.h"
#include "state/app_handle.h"

namespace vantor::kestrix::runs {

namespace {

using kestrix::bind_kestrix_session_in_store;
using kestrix::ensure_kestrix_task_session_record;
using kestrix::kestrix_session_id_for_space;

// Every Kestrix session of a space is bound to this context id, the space id not slugged.
std::string kestrix_context_id_for_space(std::string_view space_id) {
  return "kestrix-singleton:" + std::string(space_id);
}

// Carries a stop of the job runner's run to the session's model turn for as long as the
// run lasts: a stop becomes a cancel of the turn, so its model request (and a tool in
// progress) ends at once instead of running on until the provider closes it. A turn
// that starts after the cancel (a fresh run state) is cancelled again.
class RunStopRelay {
 public:
  RunStopRelay(AppState& state, std::string session_id, std::function<bool()> stop_test)
      : thread_([this, &state, session_id = std::move(session_id), stop_test = std::move(stop_test)] {
          while (done_.wait_for(kCheckInterval)) {
            if (!stop_test()) continue;
            if (!interactive_runtime_shared::is_chat_runtime_cancel_requested(state, session_id)) {
              (void)interactive_runtime_shared::request_chat_runtime_cancel(state, session_id);
            }
          }
        }) {}
  ~RunStopRelay() {
    done_.request_stop();
    thread_.join();
  }
  RunStopRelay(const RunStopRelay&) = delete;
  RunStopRelay& operator=(const RunStopRelay&) = delete;

 private:
  static constexpr std::chrono::milliseconds kCheckInterval{100};
  base::StopFlag done_;
  std::thread thread_;
};

Json artifact_list(const std::vector<Json>& artifacts) {
  Json list = Json::array();
  for (const Json& artifact : artifacts) list.push_back(artifact);
  return list;
}

}  // namespace

Result<Json> execute_kestrix_run(const state::AppHandle& app, AppState& state, std::string prompt,
                                 const std::string& run_label) {
  auto space_id = persistence::read_active_space_id(state);
  if (!space_id) return fail(space_id.error());
  return execute_kestrix_run_in_session(app, state, std::move(prompt), run_label,
                                        kestrix_session_id_for_space(*space_id), "Kestrix",
                                        kestrix_context_id_for_space(*space_id));
}

Result<Json> execute_kestrix_task_run(const state::AppHandle& app, AppState& state, std::string prompt,
                                      const std::string& run_label, const std::optional<std::string>& source_kind,
                                      const std::optional<std::string>& source_task_id, const std::string& title) {
  std::string session_title(trim_text(title));
  if (session_title.empty()) session_title = kestrix::kKestrixAutomationTitle;
  auto session_id = ensure_kestrix_task_session_record(state, source_kind, source_task_id, session_title);
  if (!session_id) return fail(session_id.error());
  // The space is read again: the context id names the space active at the run.
  auto space_id = persistence::read_active_space_id(state);
  if (!space_id) return fail(space_id.error());
  std::optional<RunStopRelay> relay;
  // A run of the job runner: nobody watches it, and the runs queued behind it wait for it.
  std::optional<base::UnattendedWork> unattended;
  if (auto stop_test = scheduler::job_runtime::current_run_stop_test()) {
    relay.emplace(state, *session_id, stop_test);
    unattended.emplace();
  }
  return execute_kestrix_run_in_session(app, state, std::move(prompt), run_label, std::move(*session_id),
                                        std::move(session_title), kestrix_context_id_for_space(*space_id));
}

Result<Json> execute_kestrix_run_in_session(const state::AppHandle& app, AppState& state, std::string prompt,
                                            const std::string& run_label, std::string session_id, std::string title,
                                            std::string context_id) {
  if (auto bound = bind_kestrix_session_in_store(state, session_id, title, context_id); !bound) {
    return fail(bound.error());
  }
  auto turn = agent::PreparedSessionAgentTurn::kestrix_run(agent::KestrixRunTurn::new_with_user_persistence(
      run_label, session_id, prompt, std::move(title), /*persist_user_message=*/false));
  auto execution = agent::agent_loop::execute_prepared_session_agent_turn(app, state, turn);
  if (!execution) return fail(execution.error());

  const std::string kind = detect_kestrix_artifact_kind(prompt, run_label);
  auto artifacts = save_kestrix_outputs(state, kind, session_id, prompt, execution->response, run_label);
  if (!artifacts) return fail(artifacts.error());
  if (auto recorded = record_kestrix_run_work_item_in_store(state, run_label, prompt, execution->session_id, kind,
                                                            *artifacts);
      !recorded) {
    return fail(recorded.error());
  }
  const Json list = artifact_list(*artifacts);
  state::emit_best_effort(app, "kestrix:runner-message",
                          Json{{"artifactKind", kind}, {"artifacts", list}, {"sessionId", execution->session_id}});
  return Json{{"artifactKind", kind},
              {"artifacts", list},
              {"response", std::move(execution->response)},
              {"sessionId", std::move(execution->session_id)},
              {"success", true}};
}

Result<void> record_kestrix_run_work_item_in_store(AppState& state, const std::string& run_label,
                                                   const std::string& prompt, const std::string& session_id,
                                                   const std::string& artifact_kind, const std::vector<Json>& artifacts) {
  store::WorkItemRecord item = create_work_item("automation", "Kestrix " + run_label,
                                         std::string(kKestrixRunWorkItemSummary), prompt,
                                         Json{{"artifactKind", artifact_kind},
                                              {"artifacts", artifact_list(artifacts)},
                                              {"sessionId", session_id},
                                              {"source", run_label}},
                                         2);
  return persistence::with_store_mut(state, [&](store::AppStore& store) { store.work_items.push_back(std::move(item)); });
}

}  // namespace vantor::kestrix::runs
