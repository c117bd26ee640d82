// src/interactive_runtime/turn_loop.h
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/manager.h"
#include "interactive_runtime_shared/tool_call_guard.h"
#include "llm_transport/streaming.h"
#include "base/json.h"
#include "base/result.h"
#include "runtime/interactive_loop.h"
#include "session_runtime/session_files.h"
#include "runtime_records/interactive_tool_call.h"
#include "runtime_records/provider_turn_output.h"
#include "interactive_runtime/tools/generated_media.h"
#include "state/app_handle_fwd.h"
#include "tools/output_budget.h"

namespace vantor {
class AppState;
}
namespace vantor::interactive_runtime {

using runtime::interactive_loop::InteractiveToolOutcomeDigest;
using runtime_records::InteractiveToolCall;
using runtime_records::ProviderTurnOutput;

// At most this many rounds of one turn offer tools; every later round is a closing
// round without them.
inline constexpr std::uint64_t kToolEligibleRoundBudget = 100;

inline constexpr std::string_view kToolRoundBudgetNotice =
    "你已经用完本次会话允许的工具轮次预算。不要继续调用工具；基于已有上下文和工具结果直接完成最终答复，"
    "如果仍有缺口，请明确指出缺口。";

inline constexpr std::string_view kEmptyFinalResponse =
    "interactive runtime returned an empty final response";

// What the three protocol runtimes are given for one turn. Without a session id the
// turn emits no session-bound events and saves no history.
struct InteractiveTurnInput {
  std::optional<std::string> session_id;
  ai_model_manager::AiResolvedRoute route;
  std::string message;
  std::optional<Json> attachment;
  std::string runtime_mode;
};

// The end of a turn in the session's run state: not processing any more, with the
// text so far and the error. Nothing without a session; a failed update is ignored.
void finalize_interactive_runtime_state(AppState& state, const std::optional<std::string>& session_id,
                                        std::string partial_response, std::optional<std::string> error);

// "Interactive tool call: <name>", plus " · <action>" when the arguments name one.
std::string interactive_tool_call_description(std::string_view tool_name, const Json& arguments);

// The answer given when the model ends a turn with a blank text right after a tool
// round: up to three lines about the round's successful calls; none without one.
std::optional<std::string> interactive_tool_round_fallback_response(
    std::span<const InteractiveToolOutcomeDigest> digests);

// One model request of a turn as the protocol sees it.
struct InteractiveRound {
  std::uint64_t number = 0;           // as the debug lines show it
  std::uint64_t eligible_before = 0;  // tool-eligible rounds before this one
  bool offers_tools = false;
  bool stop_notice_taken = false;
  std::string system_prompt;
};

// What follows the final-answer steps of a protocol.
enum class FinalAnswerStep { finish, another_round };

// The loop every protocol runtime shares: rounds of one model request each, the tool
// calls of an answer run one after another and fed back, until an answer comes without
// tool calls. 100 rounds offer tools; later rounds close without them. The loop guard
// ends repeated identical rounds, the session's cancel flag is read at fixed points,
// and the progress goes to the front end as runtime events.
//
// A protocol subclasses it and fills in its request and the points where protocols
// differ. One object runs one turn, on the caller's thread.
class InteractiveTurnLoop {
 public:
  InteractiveTurnLoop(const state::AppHandle& app, AppState& state, InteractiveTurnInput input);
  virtual ~InteractiveTurnLoop();
  InteractiveTurnLoop(const InteractiveTurnLoop&) = delete;
  InteractiveTurnLoop& operator=(const InteractiveTurnLoop&) = delete;

  // The final answer, or the turn's error text.
  Result<std::string> run();

 protected:
  // "openai", "gemini" or "anthropic": given to the bundle and the bundle save.
  virtual std::string_view protocol_label() const = 0;

  // After the message bundle, before the first round.
  virtual void start_turn() {}

  // One model request. An error ends the turn with its text.
  virtual Result<ProviderTurnOutput> request_round(const InteractiveRound& round) = 0;

  // A failed request, before the turn ends with its text: the run state ends with the
  // error, so the front end does not keep showing the session as processing. A stream
  // that the cancel flag ended counts as cancelled, as at every other check.
  virtual void request_failed(const Error& error);

  // The thought text of a tool round's answer, when the loop is to emit it.
  virtual std::optional<std::string> tool_round_thought(const ProviderTurnOutput& output) = 0;

  // Emits what the protocol shows of an answer without tool calls as a thought.
  virtual void final_answer_thought(const ProviderTurnOutput& /*output*/) {}

  // The call as it is executed; the model's own call stays in the assistant message.
  virtual InteractiveToolCall normalize_call(const InteractiveToolCall& call) { return call; }

  // After a call's events, whatever its outcome.
  virtual void tool_call_finished(const InteractiveToolCall& /*call*/, bool /*success*/,
                                  std::chrono::milliseconds /*elapsed*/) {}

  // The protocol's store records of a call; an error ends the turn.
  virtual Result<void> record_tool_failure(const InteractiveToolCall& requested,
                                           const InteractiveToolCall& effective,
                                           const std::string& error) = 0;
  virtual Result<void> record_tool_success(const InteractiveToolCall& requested,
                                           const InteractiveToolCall& effective,
                                           const tools::BudgetedToolOutput& output,
                                           const Json& result) = 0;

  // After the tool result message of a failed or successful call was appended.
  virtual void after_tool_failure(const InteractiveToolCall& /*effective*/, const std::string& /*error*/) {}
  virtual void after_tool_success(const InteractiveToolCall& /*effective*/, const Json& /*result*/) {}

  // Notes the protocol appends as user messages after the round's skill continuation.
  virtual std::vector<std::string> take_round_notes() { return {}; }

  // The protocol's final-answer steps after the fallback answer and before the saved
  // manuscript link; may ask for another round (it appended its own message) or end
  // the turn with an error.
  virtual Result<FinalAnswerStep> before_saved_path_link(std::string& /*text*/,
                                                         const ProviderTurnOutput& /*output*/) {
    return FinalAnswerStep::finish;
  }

  // The protocol's steps after the saved manuscript link.
  virtual FinalAnswerStep after_saved_path_link(std::string& /*text*/) { return FinalAnswerStep::finish; }

  // The debug label: the session id, else the runtime mode.
  std::string debug_subject() const;
  bool has_session() const { return input_.session_id.has_value(); }
  std::optional<std::string_view> session_view() const;

  // What a streamed request of this turn needs: the events' target, the session's stop
  // flag and the run-state update with the answer so far.
  llm_transport::openai::StreamingSession streaming_session() const;

  // A thought as a "thought" text delta, then (with a session) the end-of-thought
  // checkpoint.
  void emit_thought(const std::string& text);

  // Appends a message to the prompt and the canonical lists.
  void append_message(Json message);
  void append_user_text(std::string text);

  const state::AppHandle& app_;
  AppState& state_;
  InteractiveTurnInput input_;
  std::vector<Json> prompt_messages_;
  // The stored history shared with the session's kept bundle (null when it is in
  // `canonical_messages_`), and the messages after it. Only ever appended to during the
  // turn, so each save can vouch for what the last one wrote.
  session_runtime::SharedMessages canonical_history_;
  std::vector<Json> canonical_messages_;
  session_runtime::SavedMessageList saved_messages_;
  std::uint64_t eligible_rounds_ = 0;  // tool-eligible rounds so far
  bool tool_round_done_ = false;

 private:
  runtime::interactive_loop::InteractiveLoopGuard loop_guard_;
  std::vector<InteractiveToolOutcomeDigest> last_round_digests_;
  GeneratedMediaPreviews media_;  // images and videos the turn's tools generated
  std::unique_ptr<interactive_runtime_shared::InteractiveToolCallGuard> call_guard_;

  // Whether the user asked to stop; the run state is then finalised as cancelled.
  bool cancel_requested();
  // Runs the tool calls of one answer; an error ends the turn.
  Result<void> run_tool_round(const ProviderTurnOutput& output);
  Result<void> save_bundle(session_runtime::BundleSync sync = session_runtime::BundleSync::now);
};

}  // namespace vantor::interactive_runtime
