// src/interactive_runtime/turn_loop.cpp
#include "interactive_runtime/turn_loop.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "events/runtime_events.h"
#include "interactive_runtime/messages/attachment_delivery.h"
#include "interactive_runtime/messages/message_bundle.h"
#include "interactive_runtime/messages/tool_message_validation.h"
#include "interactive_runtime/prompt/skill_activation.h"
#include "interactive_runtime/prompt/turn_system_prompt.h"
#include "interactive_runtime/tools/generated_media.h"
#include "interactive_runtime/tools/tool_call_executor.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "interactive_runtime_shared/tool_call_guard.h"
#include "interactive_runtime_shared/tool_results.h"
#include "llm_transport/tool_arguments.h"
#include "session_runtime/session_files.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::interactive_runtime {

namespace shared = interactive_runtime_shared;

namespace {

// A tool result as the model reads it: indented JSON, or compact JSON with broken text
// replaced when the indented form cannot be written.
std::string pretty_result_text(const Json& value) {
  try {
    return value.dump(2);
  } catch (const Json::exception&) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

void finalize_interactive_runtime_state(AppState& state, const std::optional<std::string>& session_id,
                                        std::string partial_response, std::optional<std::string> error) {
  if (!session_id) return;
  // The turn is over either way; a run state that cannot be written changes nothing.
  (void)interactive_runtime_shared::update_chat_runtime_state(state, *session_id, false, std::move(partial_response), std::move(error));
}

std::string interactive_tool_call_description(std::string_view tool_name, const Json& arguments) {
  if (auto action = shared::tool_action_name(arguments)) {
    return fmt::format("Interactive tool call: {} · {}", tool_name, *action);
  }
  return fmt::format("Interactive tool call: {}", tool_name);
}

std::optional<std::string> interactive_tool_round_fallback_response(
    std::span<const InteractiveToolOutcomeDigest> digests) {
  std::vector<std::string> lines;
  for (const auto& digest : digests) {
    if (!digest.success) continue;
    if (lines.size() == 3) break;
    if (auto action = shared::tool_action_name(digest.arguments)) {
      lines.push_back(fmt::format("- {} · {}：{}", digest.name, *action, digest.summary));
    } else {
      lines.push_back(fmt::format("- {}：{}", digest.name, digest.summary));
    }
  }
  if (lines.empty()) return std::nullopt;
  std::string answer = "已完成工具执行，但本轮模型没有补充最终说明。最近结果：\n";
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) answer += '\n';
    answer += lines[index];
  }
  return answer;
}

InteractiveTurnLoop::InteractiveTurnLoop(const state::AppHandle& app, AppState& state,
                                         InteractiveTurnInput input)
    : app_(app),
      state_(state),
      input_(std::move(input)),
      call_guard_(std::make_unique<shared::InteractiveToolCallGuard>(app, state, input_.session_id)) {}

InteractiveTurnLoop::~InteractiveTurnLoop() {
  // A turn that ends between rounds (stopped or failed) leaves no round's record unsynced.
  if (input_.session_id) (void)session_runtime::finish_bundle_journal_sync(state_, *input_.session_id);
}

std::optional<std::string_view> InteractiveTurnLoop::session_view() const {
  if (!input_.session_id) return std::nullopt;
  return std::string_view(*input_.session_id);
}

std::string InteractiveTurnLoop::debug_subject() const {
  return input_.session_id ? *input_.session_id : input_.runtime_mode;
}

void InteractiveTurnLoop::append_message(Json message) {
  append_prompt_and_canonical_message(prompt_messages_, canonical_messages_, std::move(message));
}

void InteractiveTurnLoop::append_user_text(std::string text) {
  append_message(shared::canonical_text_message("user", std::move(text)));
}

llm_transport::openai::StreamingSession InteractiveTurnLoop::streaming_session() const {
  llm_transport::openai::StreamingSession session;
  session.app = &app_;
  if (input_.session_id) {
    session.cancel = interactive_runtime_shared::chat_runtime_stop_flag(state_, *input_.session_id);
    session.update_run_state = [this](std::string_view fragment, const std::string& partial_response) {
      (void)interactive_runtime_shared::append_chat_runtime_partial(state_, *input_.session_id, fragment, partial_response);
    };
  }
  return session;
}

void InteractiveTurnLoop::emit_thought(const std::string& text) {
  events::emit_runtime_text_delta(app_, input_.session_id.value_or(""), "thought", text);
  if (input_.session_id) {
    events::emit_runtime_task_checkpoint_saved(app_, std::nullopt, *input_.session_id, "chat.thought_end",
                                               "thought stream completed", std::nullopt);
  }
}

void InteractiveTurnLoop::request_failed(const Error& error) {
  if (!input_.session_id) return;
  // The text streamed before the failure stays: the caller keeps it as an incomplete answer.
  (void)interactive_runtime_shared::fail_chat_runtime_state(state_, *input_.session_id,
                                       error.is(ErrorKind::cancelled) ? std::string("cancelled") : error.message());
}

bool InteractiveTurnLoop::cancel_requested() {
  if (!input_.session_id) return false;
  if (!interactive_runtime_shared::is_chat_runtime_cancel_requested(state_, *input_.session_id)) return false;
  finalize_interactive_runtime_state(state_, input_.session_id, "", "cancelled");
  return true;
}

Result<void> InteractiveTurnLoop::save_bundle(session_runtime::BundleSync sync) {
  if (!input_.session_id) return {};
  // A turn stopped since its last check (a delete or clear of its session stops it)
  // writes no bundle: it would bring back the messages the user removed.
  interactive_runtime_shared::ChatTurnWrite write(state_, *input_.session_id);
  if (write.stopped()) {
    finalize_interactive_runtime_state(state_, input_.session_id, "", "cancelled");
    return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
  }
  return session_runtime::save_session_bundle_message_run(
      state_, *input_.session_id, protocol_label(), input_.runtime_mode, input_.route.model,
      canonical_history_ ? session_runtime::MessageRun(*canonical_history_, canonical_messages_)
                         : session_runtime::MessageRun(canonical_messages_),
      &saved_messages_, sync);
}

Result<std::string> InteractiveTurnLoop::run() {
  const auto& session_id = input_.session_id;
  if (session_id) (void)interactive_runtime_shared::begin_chat_runtime_attempt(state_, *session_id);
  // A stop asked for before the first round (while the send prepared the turn, or during
  // an attempt the provider is now asked again for) ends the turn before any round is
  // announced: the page took the stop as the turn's end, and a round's start after it
  // would open a turn there that nothing ever ends.
  if (session_id && cancel_requested()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);

  auto bundle = interactive_runtime_message_bundle(state_, session_view(), input_.message,
                                                             input_.attachment, protocol_label(),
                                                             input_.route.model);
  if (!bundle) return fail(bundle.error());
  prompt_messages_ = std::move(bundle->prompt_messages);
  canonical_history_ = std::move(bundle->canonical_history);
  canonical_messages_ = std::move(bundle->canonical_messages);
  saved_messages_ = bundle->saved_history;

  start_turn();

  while (true) {
    InteractiveRound round;
    std::optional<std::string> stop_notice = loop_guard_.take_pending_notice();
    round.stop_notice_taken = stop_notice.has_value();
    round.eligible_before = eligible_rounds_;
    round.offers_tools = !round.stop_notice_taken && eligible_rounds_ < kToolEligibleRoundBudget;
    if (round.offers_tools) ++eligible_rounds_;
    round.number = eligible_rounds_ + (round.stop_notice_taken ? 1 : 0);

    if (session_id) {
      events::emit_runtime_stream_start(app_, *session_id, "thinking", input_.runtime_mode);
      if (cancel_requested()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    }

    if (stop_notice) {
      append_user_text(*stop_notice);
    } else if (!round.offers_tools) {
      append_user_text(std::string(kToolRoundBudgetNotice));
    }

    round.system_prompt =
        interactive_runtime_turn_system_prompt(state_, session_view(), input_.runtime_mode, input_.message);
    if (auto valid = validate_runtime_tool_message_sequence(prompt_messages_); !valid) {
      return fail(valid.error());
    }

    auto output = request_round(round);
    if (!output) {
      request_failed(output.error());
      return fail(output.error());
    }
    if (session_id && cancel_requested()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);

    if (!output->tool_calls.empty()) {
      if (auto ran = run_tool_round(*output); !ran) return fail(ran.error());
      continue;
    }

    // The answer without tool calls.
    std::string text = output->content;
    text = append_generated_media_sections(text, media_.images, media_.videos);
    final_answer_thought(*output);
    if (trim_text(text).empty()) {
      if (auto fallback = interactive_tool_round_fallback_response(last_round_digests_)) text = *fallback;
    }
    auto step = before_saved_path_link(text, *output);
    if (!step) return fail(step.error());
    if (*step == FinalAnswerStep::another_round) continue;
    text = append_authoring_saved_path_link(state_, session_view(), text);
    if (after_saved_path_link(text) == FinalAnswerStep::another_round) continue;

    if (trim_text(text).empty()) {
      finalize_interactive_runtime_state(state_, session_id, output->content, "empty final response");
      return fail(std::string(kEmptyFinalResponse));
    }
    canonical_messages_.push_back(shared::canonical_text_message("assistant", text));
    // The caller stores the answer and syncs the store's files before it announces it: the
    // bundle reaches the disk with them (or, where no store save follows, when the caller
    // syncs what was handed over).
    if (auto saved = save_bundle(session_runtime::BundleSync::with_store_save); !saved) {
      return fail(saved.error());
    }
    finalize_interactive_runtime_state(state_, session_id, text, std::nullopt);
    // The answer is kept as it came; the turn that stores it marks it as cut.
    if (session_id && output->finish_reason && interactive_runtime_shared::finish_reason_is_output_limit(*output->finish_reason)) {
      (void)interactive_runtime_shared::mark_chat_runtime_answer_cut_by_limit(state_, *session_id, *output->finish_reason);
    }
    // The end of the answer is announced by the caller once it has stored it.
    return text;
  }
}

Result<void> InteractiveTurnLoop::run_tool_round(const ProviderTurnOutput& output) {
  const auto& session_id = input_.session_id;
  if (auto thought = tool_round_thought(output); thought && !trim_text(*thought).empty()) {
    emit_thought(*thought);
  }
  // A call whose arguments were not JSON is never run: the model is told so in its
  // result, and its own message shows the call with empty arguments.
  std::vector<std::optional<std::string>> unparsed;
  std::vector<InteractiveToolCall> readable_calls;
  for (const auto& call : output.tool_calls) unparsed.push_back(llm_transport::unparsed_tool_arguments(call.arguments));
  const bool any_unparsed = std::any_of(unparsed.begin(), unparsed.end(), [](const auto& text) { return text.has_value(); });
  if (any_unparsed) {
    readable_calls = output.tool_calls;
    for (std::size_t i = 0; i < readable_calls.size(); ++i) {
      if (unparsed[i]) readable_calls[i].arguments = Json::object();
    }
  }
  const std::vector<InteractiveToolCall>& calls = any_unparsed ? readable_calls : output.tool_calls;
  append_message(shared::canonical_assistant_message(output.content, calls));

  std::vector<InteractiveToolOutcomeDigest> digests;
  std::vector<InteractiveSkillActivation> activations;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const InteractiveToolCall& requested = calls[index];
    if (cancel_requested()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    const auto started = std::chrono::steady_clock::now();
    const InteractiveToolCall call = normalize_call(requested);
    const std::string description = interactive_tool_call_description(call.name, call.arguments);
    call_guard_->start(call.id, call.name);
    events::emit_runtime_tool_request(app_, session_id.value_or(""), call.id, call.name, call.arguments,
                                      description);
    // The router is handed the call as the model made it: the tools offered in this turn
    // are checked against the name the model used, and the router translates it itself.
    // The session's cancel reaches the call itself: a command or an MCP call in
    // progress ends at once instead of running on after the turn has stopped.
    std::optional<base::StopFlag> stop;
    if (session_id) stop = interactive_runtime_shared::chat_runtime_stop_flag(state_, *session_id);
    auto result = unparsed[index]
                      ? Result<Json>(fail(llm_transport::invalid_tool_arguments_message(*unparsed[index])))
                      : execute_interactive_tool_call(app_, state_, input_.runtime_mode, session_view(), call.id,
                                                      requested.name, requested.arguments, std::move(stop));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!result) {
      const std::string& error = result.error().message();
      events::emit_runtime_tool_result(app_, session_id.value_or(""), call.id, call.name, false, error);
      call_guard_->finish(call.id);
      tool_call_finished(call, false, elapsed);
      if (auto recorded = record_tool_failure(requested, call, error); !recorded) return recorded;
      append_message(canonical_tool_result_message(call.id, call.name, error, false));
      after_tool_failure(call, error);
      digests.push_back(runtime::interactive_loop::build_interactive_tool_outcome_digest(
          call.name, call.arguments, false, error));
    } else {
      const Json& value = *result;
      auto round_activations = interactive_skill_activations(call.name, value);
      auto previews = extract_generated_media_previews_from_tool_result(call.name, call.arguments, value);
      std::move(previews.images.begin(), previews.images.end(), std::back_inserter(media_.images));
      std::move(previews.videos.begin(), previews.videos.end(), std::back_inserter(media_.videos));
      std::string text = pretty_result_text(value);
      const tools::BudgetedToolOutput cut = tools::apply_output_budget(input_.runtime_mode, call.name, text);
      events::emit_runtime_tool_partial(app_, session_id.value_or(""), call.id, call.name,
                                        shared::text_snippet(cut.text, 1200));
      events::emit_runtime_tool_result(app_, session_id.value_or(""), call.id, call.name, true, cut.text);
      call_guard_->finish(call.id);
      tool_call_finished(call, true, elapsed);
      if (auto recorded = record_tool_success(requested, call, cut, value); !recorded) return recorded;
      append_message(canonical_tool_result_message(call.id, call.name, cut.text, true));
      append_runtime_tool_media_attachments(prompt_messages_, canonical_messages_, value, protocol_label(),
                                            input_.route.model);
      after_tool_success(call, value);
      for (const auto& activation : round_activations) {
        events::emit_runtime_task_checkpoint_saved(
            app_, std::nullopt, session_id, "chat.skill_activated", "skill activated",
            Json{{"name", activation.name},
                 {"description", activation.description ? Json(*activation.description) : Json(nullptr)}});
        activations.push_back(activation);
      }
      digests.push_back(runtime::interactive_loop::build_interactive_tool_outcome_digest(
          call.name, call.arguments, true, cut.text));
    }
    if (cancel_requested()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
  }

  if (auto continuation = interactive_skill_activation_continuation(activations)) {
    append_user_text(*continuation);
  }
  last_round_digests_ = digests;
  for (auto& note : take_round_notes()) append_user_text(std::move(note));
  // Its record is synced with the turn's end: the answer's save, or the sync of a turn
  // that ends without one.
  if (auto saved = save_bundle(session_runtime::BundleSync::with_turn_end); !saved) return saved;
  if (auto notice = loop_guard_.observe_tool_round(digests)) {
    shared::emit_loop_guard_checkpoint(app_, session_id, *notice, digests);
  }
  tool_round_done_ = true;
  return {};
}

}  // namespace vantor::interactive_runtime
