#include "agent/agent_loop.h"

#include <iostream>

#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/persistence.h"
#include "agent/provider.h"
#include "agent/session.h"
#include "base/async.h"
#include "events/runtime_events.h"
#include "persistence/store_save.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::agent {

namespace {

// An answer this long leaves enough freed behind to hand back.
constexpr std::size_t kLongAnswerBytes = std::size_t{256} << 10;

constexpr std::string_view kOutputLimitHint = "回答达到模型输出长度上限，已被截断。";

// The marks of an answer the model's output limit cut: kept with the stored answer, in
// the shape of an incomplete answer's marks, and told to the user with the answer's end.
Json output_limit_marks(const std::string& finish_reason) {
  return Json{{"incomplete", true}, {"reason", "output_limit"}, {"finishReason", finish_reason}};
}

// The turn is over: not processing any more, with the answer or the error.
void finish_run_state(AppState& state, const std::string& session_id, SharedText response,
                      std::optional<std::string> error) {
  (void)interactive_runtime_shared::update_chat_runtime_state(state, session_id, false, std::move(response), std::move(error));
}

// A turn that ends without the store save its runtime handed the session's bundle to
// (stopped, failed, or saved in the store but not on disk): the bundle is synced, and
// its index entry and transcript lines written, before the turn's end is told, as that
// save would have done; left over, they would wait for some later save, and a failure of
// theirs would be that save's. Then the turn is over.
void finish_turn_without_its_save(AppState& state, const std::string& session_id, SharedText response,
                                  std::optional<std::string> error) {
  (void)vantor::persistence::sync_files_handed_over(state.store_path);
  finish_run_state(state, session_id, std::move(response), std::move(error));
}

// The whole answer, once it is in the store: the runtimes leave this to the turn, which
// stores the answer first. A canned reply that no runtime produced sends nothing, as it
// never did.
void announce_answer_end(const state::AppHandle* app, const ChatExchangeContext& context,
                         const provider::ChatExchangeResponse& response, const std::string& text,
                         const std::optional<std::string>& cut_by_limit) {
  if (!app || !response.from_runtime) return;
  Json ended{{"content", text}};
  if (cut_by_limit) {
    ended.update(output_limit_marks(*cut_by_limit));
    ended["hint"] = kOutputLimitHint;
  }
  events::emit_runtime_task_checkpoint_saved(*app, std::nullopt, context.session_id, "chat.response_end",
                                             "chat response completed", std::move(ended));
}

// The answer whole and the round's end: a turn that stores its answer sends this only
// once the answer is on disk.
void announce_answer_done(const state::AppHandle* app, const ChatExchangeContext& context,
                          const provider::ChatExchangeResponse& response, const std::string& text,
                          const std::optional<std::string>& cut_by_limit) {
  if (!app || !response.from_runtime) return;
  announce_answer_end(app, context, response, text, cut_by_limit);
  events::emit_runtime_answer_done(*app, context.session_id, context.runtime_mode, text);
}

// Context, run state, provider stage and cancel check: the part every turn shares.
// The run state of a failed step shows the failure rather than a turn that runs on.
// When the model's answer broke off (a stream cut or stalled) and `keep_incomplete`
// is set, the text it had sent is stored as an incomplete answer and stays in the run
// state beside the error. `in_progress` counts the turn as in progress from the moment
// its session is known; the caller keeps it until the answer is stored.
Result<std::pair<ChatExchangeContext, provider::ChatExchangeResponse>> run_model_exchange(
    const state::AppHandle* app, AppState& state, const ChatExchangeRequest& request,
    const std::optional<Json>& attachment, bool keep_incomplete, std::optional<interactive_runtime_shared::ChatTurnInProgress>& in_progress) {
  auto context = session::resolve_chat_exchange_context(state, request.session_id, request.turn_kind);
  if (!context) return fail(context.error());
  in_progress.emplace(context->session_id);
  (void)interactive_runtime_shared::begin_chat_runtime_state(state, context->session_id);
  auto response = provider::resolve_chat_exchange_response_stage(app, state, *context, request.message,
                                                                 request.model_overrides, attachment, std::nullopt);
  // A runtime stopped by the user reports its own error; the user asked to stop, so
  // that is what the caller hears.
  if (interactive_runtime_shared::is_chat_runtime_cancel_requested(state, context->session_id)) {
    finish_turn_without_its_save(state, context->session_id, "", std::string("cancelled"));
    return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
  }
  if (!response) {
    // A runtime that failed after handing its bundle over (its transcript could not be
    // written) leaves it to a save that a wander turn never makes.
    if (!keep_incomplete) {
      finish_turn_without_its_save(state, context->session_id, "", response.error().message());
      return fail(response.error());
    }
    // Stopped by the quit: the answer is kept as one the program's end broke off, not
    // with the stop's own text, which reads as a cancel (a cancel keeps nothing).
    std::string reason = base::process_stop_flag().stop_requested()
                             ? std::string(agent_loop::kQuitBeforeAnswerEnded)
                             : std::string(response.error().message());
    persistence::IncompleteAnswer incomplete{context->session_id,
                                             request.persist_user_message,
                                             request.message,
                                             request.display_content,
                                             attachment,
                                             interactive_runtime_shared::chat_runtime_partial_response(state, context->session_id),
                                             std::move(reason)};
    auto kept = persistence::persist_incomplete_answer(state, incomplete);
    if (!kept) std::cerr << "[chat] the incomplete answer could not be kept: " << kept.error() << '\n';
    // Stopped before the answer could be kept (a delete or clear of the session stops
    // its turn): it kept nothing, as a cancelled turn does.
    if (interactive_runtime_shared::is_chat_runtime_cancel_requested(state, context->session_id)) {
      finish_turn_without_its_save(state, context->session_id, "", std::string("cancelled"));
      return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    }
    // Kept in the store but not on disk: that is what the user must hear first.
    Error error = kept && *kept ? std::move(**kept) : std::move(response.error());
    // The incomplete answer's save did the handed work; a turn that had streamed nothing
    // keeps no answer and makes no save.
    finish_turn_without_its_save(state, context->session_id,
                                 interactive_runtime_shared::chat_runtime_partial_response(state, context->session_id), error.message());
    return fail(std::move(error));
  }
  return std::pair{std::move(*context), std::move(*response)};
}

// The whole turn on `app`; the follow-up maintenance starts only when `owner` keeps the
// handle alive for it.
Result<SessionAgentTurnExecution> run_session_agent_turn(const state::AppHandle* app,
                                                         const std::shared_ptr<const state::AppHandle>& owner,
                                                         AppState& state, const ChatExchangeRequest& request) {
  // Until the answer is stored.
  std::optional<interactive_runtime_shared::ChatTurnInProgress> in_progress;
  auto exchanged =
      run_model_exchange(app, state, request, request.attachment, /*keep_incomplete=*/true, in_progress);
  if (!exchanged) return fail(exchanged.error());
  auto& [context, response] = *exchanged;

  std::string summary = request.completion_summary
                            ? *request.completion_summary
                            : std::string(default_completion_summary(request.turn_kind));
  const std::optional<std::string> cut_by_limit =
      response.from_runtime ? interactive_runtime_shared::chat_runtime_answer_cut_by_limit(state, context.session_id) : std::nullopt;
  std::optional<Json> marks;
  if (cut_by_limit) marks = output_limit_marks(*cut_by_limit);
  // One buffer for the answer wherever it stays: the stored message, its transcript
  // record and the run state.
  const SharedText answer(std::move(response.text));
  auto persisted = persistence::persist_chat_exchange(
      state, context, request.message, request.display_content, request.attachment, answer,
      request.persist_user_message, request.turn_kind, std::move(summary), request.session_title, std::move(marks));
  if (!persisted) {
    // Stopped after its answer came (a delete or clear of the session stops it): nothing
    // was stored, as for a turn cancelled earlier.
    if (persisted.error().is(ErrorKind::cancelled)) {
      finish_turn_without_its_save(state, context.session_id, "", std::string("cancelled"));
      return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    }
    // The turn's bundle waited for the exchange's save, which did not come.
    finish_turn_without_its_save(state, context.session_id, "", persisted.error().message());
    return fail(persisted.error());
  }
  if (persisted->not_on_disk) {
    // The answer is in the store but not on disk: it is shown whole (also one that did
    // not stream), and the round ends with that error rather than as done, the run state
    // keeping the answer beside it.
    finish_turn_without_its_save(state, persisted->session_id, answer, persisted->not_on_disk->message());
    announce_answer_end(app, context, response, answer, cut_by_limit);
    return fail(std::move(*persisted->not_on_disk));
  }
  finish_run_state(state, persisted->session_id, answer, std::nullopt);
  announce_answer_done(app, context, response, answer, cut_by_limit);
  if (owner) agent_loop::spawn_post_exchange_maintenance(owner, answer);
  SessionAgentTurnExecution execution{std::move(persisted->session_id), answer,
                                      std::move(persisted->title_update), response.streamed};
  // A long answer's turn let go of several buffers of its size (the stream, its events,
  // the files' texts): handed back now rather than held by the threads' heaps.
  if (answer.size() >= kLongAnswerBytes) platform::process::release_free_memory();
  return execution;
}

}  // namespace

namespace agent_loop {

Result<SessionAgentTurnExecution> execute_session_agent_turn(std::shared_ptr<const state::AppHandle> app,
                                                             AppState& state,
                                                             const ChatExchangeRequest& request) {
  return run_session_agent_turn(app.get(), app, state, request);
}

Result<SessionAgentTurnExecution> execute_session_agent_turn(const state::AppHandle& app, AppState& state,
                                                             const ChatExchangeRequest& request) {
  return run_session_agent_turn(&app, state::shared_app_handle(app), state, request);
}

Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(
    std::shared_ptr<const state::AppHandle> app, AppState& state, const PreparedSessionAgentTurn& turn) {
  return execute_session_agent_turn(std::move(app), state, turn.request());
}

Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(const state::AppHandle& app, AppState& state,
                                                                      const PreparedSessionAgentTurn& turn) {
  return execute_session_agent_turn(app, state, turn.request());
}

void spawn_post_exchange_maintenance(std::shared_ptr<const state::AppHandle> app, SharedText response) {
  base::post_blocking([app = std::move(app), response = std::move(response)] {
    AppState* state = app ? state::managed_state(*app) : nullptr;
    if (!state) {
      std::cerr << "[memory maintenance] no application state to update\n";
      return;
    }
    (void)persistence::update_post_exchange_maintenance(*state, response);
  });
}

}  // namespace agent_loop

namespace wander {

Result<SessionAgentTurnExecution> execute_prepared_wander_turn(const state::AppHandle& app, AppState& state,
                                                               const PreparedWanderTurn& turn) {
  std::optional<interactive_runtime_shared::ChatTurnInProgress> in_progress;
  auto exchanged =
      run_model_exchange(&app, state, turn.request, std::nullopt, /*keep_incomplete=*/false, in_progress);
  if (!exchanged) return fail(exchanged.error());
  auto& [context, response] = *exchanged;
  // No store save follows a wander turn: its bundle is synced here, before the answer.
  if (auto synced = vantor::persistence::sync_files_handed_over(state.store_path); !synced) {
    return fail(synced.error());
  }
  const std::optional<std::string> cut_by_limit =
      response.from_runtime ? interactive_runtime_shared::chat_runtime_answer_cut_by_limit(state, context.session_id) : std::nullopt;
  finish_run_state(state, context.session_id, response.text, std::nullopt);
  announce_answer_done(&app, context, response, response.text, cut_by_limit);
  return SessionAgentTurnExecution{context.session_id, std::move(response.text), std::nullopt, response.streamed};
}

}  // namespace wander

}  // namespace vantor::agent
