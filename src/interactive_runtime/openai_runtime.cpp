// src/interactive_runtime/openai_runtime.cpp
#include "interactive_runtime/openai_runtime.h"

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "chat_turn/tool_call_records.h"
#include "diagnostics/debug_trace.h"
#include "interactive_runtime/authoring_contract.h"
#include "interactive_runtime/messages/message_bundle.h"
#include "interactive_runtime/turn_loop.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "provider_compat/provider_profile.h"
#include "provider_compat/registry.h"
#include "interactive_runtime/provider/openai_turn.h"
#include "llm_transport/openai_client.h"
#include "tools/compat/normalize.h"

namespace vantor::interactive_runtime {

namespace {

// Tells the model that its last round read no file and that it must call resource on the given
// paths before writing the final JSON. Appended as user text when a wander turn reaches its answer
// with no tool round done.
constexpr std::string_view kWanderReadReminder =
    "你上一轮没有完成任何有效文件读取。现在必须先调用 resource 读取给定素材路径中的真实文件，再输出最终 JSON。禁止继续给出泛化标题或空泛方向。";

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

// Auto leaves the switch, so the return after it also covers any value outside the enumeration.
// With no default label, a compiler that checks enum switches can point out a newly added mode.
std::string_view tool_choice_text(provider_compat::ToolChoiceMode choice) {
  switch (choice) {
    case provider_compat::ToolChoiceMode::Required:
      return "required";
    case provider_compat::ToolChoiceMode::None:
      return "none";
    case provider_compat::ToolChoiceMode::Auto:
      break;
  }
  return "auto";
}

// The turn loop for the OpenAI message format. Its central step is request_round, which picks the
// tool choice, brings the kept messages and tool list up to date, lends them to a request body and
// sends it. The other overrides mostly pass tool results and the final answer to contract_, which
// can add user text that the next round converts and sends.
class OpenAiTurnLoop final : public InteractiveTurnLoop {
 public:
  // The base class takes input by move first, so the members must be built from input_; input
  // itself is already moved from. They also initialize in declaration order, whatever order is
  // written here.
  OpenAiTurnLoop(const state::AppHandle& app, AppState& state, InteractiveTurnInput input)
      : InteractiveTurnLoop(app, state, std::move(input)),
        wander_(input_.runtime_mode == "wander"),
        profile_(provider_compat::registry::provider_profile_from_config(input_.route)),
        contract_(app, state, input_.session_id, input_.runtime_mode) {}
  // The tool list is complete at this point: a BodyLoan is local to request_round, so it has put
  // the schemas back before the loop can be destroyed.
  ~OpenAiTurnLoop() override { keep_turn_tool_list(std::move(tool_list_)); }

 protected:
  std::string_view protocol_label() const override { return "openai"; }

  void start_turn() override {
    if (auto notice = contract_.start()) append_user_text(std::move(*notice));
  }

  Result<ProviderTurnOutput> request_round(const InteractiveRound& round) override {
    using provider_compat::ToolChoiceMode;
    ToolChoiceMode choice = ToolChoiceMode::Auto;
    // The order of the cases matters. A stop notice forbids tools even in a round that would
    // otherwise demand them, and the Required cases come before the budget test. For a wander turn
    // without an active contract, the first round that offers tools gets Required, and later ones
    // get Auto until eligible_before reaches the budget, then None.
    if (round.stop_notice_taken) {
      choice = ToolChoiceMode::None;
    } else if ((round.eligible_before == 0 && contract_.active()) ||
               (wander_ && round.offers_tools && !wander_tools_offered_)) {
      choice = ToolChoiceMode::Required;
    } else if (round.eligible_before >= kToolEligibleRoundBudget) {
      choice = ToolChoiceMode::None;
    }
    // Set only after the choice above has read it; set earlier, the first wander round offering
    // tools would not be forced to call one.
    if (wander_ && round.offers_tools) wander_tools_offered_ = true;
    const auto policy = profile_.turn_policy(input_.runtime_mode, choice);
    const bool stream =
        !wander_ && !interactive_runtime::provider::openai::should_prefer_non_streaming_openai_turn(input_.runtime_mode, input_.route);
    const std::string_view choice_text = tool_choice_text(choice);
    append_debug_log_state(
        state_, fmt::format("[timing][wander-runtime][{}] turn-{}-request elapsed=0ms | toolChoice={} "
                            "thinkingDisabled={} stream={}",
                            debug_subject(), round.number, choice_text, flag_text(policy.disable_thinking),
                            flag_text(stream)));

    // Both refreshes must come before the loan, which moves the converted messages and the schemas
    // into the body. The body text further down also relies on the texts they leave behind.
    catch_up_prompt_messages();
    if (round.offers_tools) refresh_turn_tool_list(state_, input_.runtime_mode, session_view(), tool_list_);
    Json system_message{{"role", "system"}, {"content", round.system_prompt}};
    // Written out now because the loan below takes system_message by move. The system message is
    // made anew from the round's prompt and is not among the kept messages, so a changed prompt
    // leaves their texts valid.
    const std::string system_text = dump_compact(system_message);
    // The kept messages and tool list are lent to the body for the request and taken
    // back after it, so that no round copies the history or the tools.
    BodyLoan loan(*this, std::move(system_message), stream, round.offers_tools);
    Json& body = loan.body;
    if (auto effort = openai_reasoning_effort(input_.route)) body["reasoning_effort"] = *effort;
    // The field is left out when the profile does not accept this mode, so the logged toolChoice
    // can name a choice that the request does not carry.
    if (accepts_tool_choice(choice)) body["tool_choice"] = choice_text;
    if (policy.disable_thinking) {
      profile_.apply_disable_thinking_parameter(body);
    } else if (!wander_ && profile_.supports_reasoning_split()) {
      body["reasoning_split"] = true;
    }
    if (wander_) {
      body["temperature"] = 0.4;
      body["max_tokens"] = 900;
    }
    // The body's text from the parts already written: the same bytes as writing the
    // whole body out, without writing the history and the tool list again every round.
    std::size_t kept_size = system_text.size() + tool_list_.text.size() + 256;
    for (const std::string& text : openai_message_texts_) kept_size += text.size() + 1;
    std::string body_text;
    body_text.reserve(kept_size);
    // Members are written in the body's own iteration order, which is what keeps the text equal to
    // a full dump. The first member opens the brace and later ones add a comma. Within messages
    // the system text is always first, so each kept text can put a comma before itself: two kept
    // messages give [system,first,second].
    for (auto member = body.begin(); member != body.end(); ++member) {
      body_text += body_text.empty() ? '{' : ',';
      body_text += dump_compact(Json(member.key()));
      body_text += ':';
      if (member.key() == "messages") {
        body_text += '[';
        body_text += system_text;
        for (const std::string& text : openai_message_texts_) {
          body_text += ',';
          body_text += text;
        }
        body_text += ']';
      } else if (member.key() == "tools") {
        body_text += tool_list_.text;
      } else {
        body_text += dump_compact(member.value());
      }
    }
    body_text += '}';
    // The body must not change from here on: body_text was assembled from it above, and a member
    // set later would be absent from the text.
    const llm_transport::openai::PreparedBodyText prepared(body, body_text);

    const auto started = std::chrono::steady_clock::now();
    // Remembered for emits_thoughts, which is asked about this round's output after the request
    // has returned.
    streamed_ = stream;
    auto output = interactive_runtime::provider::openai::run_openai_provider_turn(
        streaming_session(), state_, input_.session_id, input_.runtime_mode, input_.route, body, std::nullopt, true,
        policy.stream_fallback);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Leaving early still runs the loan's destructor, so the messages and schemas return to the
    // loop after a failed request too.
    if (!output) return fail(interactive_runtime::provider::turn_error_from_provider(output.error()));
    append_debug_log_state(state_, fmt::format("[timing][wander-runtime][{}] turn-{}-response elapsed={}ms",
                                                            debug_subject(), round.number, elapsed.count()));
    // Kept for tool_call_finished, which is not given the round and would otherwise have no number
    // to log.
    round_number_ = round.number;
    return *output;
  }

  bool accepts_tool_choice(provider_compat::ToolChoiceMode choice) const {
    switch (choice) {
      case provider_compat::ToolChoiceMode::Required:
        return profile_.accepts_tool_choice_required;
      case provider_compat::ToolChoiceMode::None:
        return profile_.accepts_tool_choice_none;
      case provider_compat::ToolChoiceMode::Auto:
        break;
    }
    return profile_.accepts_tool_choice_auto;
  }

  // Thoughts of a streamed answer were shown while it arrived.
  bool emits_thoughts(const ProviderTurnOutput& output) const { return !streamed_ || output.fell_back; }

  std::optional<std::string> tool_round_thought(const ProviderTurnOutput& output) override {
    if (!emits_thoughts(output)) return std::nullopt;
    // Blank reasoning is replaced by the answer text that came with the tool calls. The test
    // trims, but the text handed back is untrimmed.
    return trim_text(output.reasoning).empty() ? output.content : output.reasoning;
  }

  void final_answer_thought(const ProviderTurnOutput& output) override {
    if (!emits_thoughts(output) || !input_.session_id) return;
    auto reasoning = trim_text(output.reasoning);
    if (reasoning.empty()) return;
    emit_thought(std::string(reasoning));
  }

  // The call by the internal tool it translates to; a name nothing translates (an MCP
  // tool, a resource tool, a name the model made up) keeps the model's own name and
  // arguments, so events, the result message and the output budget name what was called.
  InteractiveToolCall normalize_call(const InteractiveToolCall& call) override {
    auto normalized = tools::compat::normalize_tool_call(call.name, call.arguments);
    if (normalized.tool_name.empty()) return call;
    // The id is carried over unchanged, because the records of failure and success are filed under
    // the effective call's id.
    return InteractiveToolCall{call.id, normalized.tool_name, normalized.arguments};
  }

  void tool_call_finished(const InteractiveToolCall& call, bool success, std::chrono::milliseconds elapsed) override {
    append_debug_log_state(
        state_, fmt::format("[timing][wander-runtime][{}] turn-{}-tool-{} elapsed={}ms | success={}", debug_subject(),
                            round_number_, call.name, elapsed.count(), flag_text(success)));
  }

  Result<void> record_tool_failure(const InteractiveToolCall& requested, const InteractiveToolCall& effective,
                                   const std::string& error) override {
    // The initializer is positional: the requested name goes before the effective one. Both have
    // the same type, so swapping them would still compile and record the names the wrong way
    // round.
    return chat_turn::record_tool_call_failure(state_, chat_turn::ToolCallFailureInput{input_.session_id, effective.id, requested.name,
                                                                 effective.name, error, effective.arguments});
  }

  Result<void> record_tool_success(const InteractiveToolCall& requested, const InteractiveToolCall& effective,
                                   const tools::BudgetedToolOutput& output, const Json& result) override {
    return chat_turn::record_tool_call_success(
        state_, chat_turn::ToolCallSuccessInput{input_.session_id, effective.id, requested.name, effective.name, output.text,
                                     output.truncated, effective.arguments, result});
  }

  void after_tool_failure(const InteractiveToolCall& effective, const std::string& error) override {
    contract_.observe_failure(effective, error);
  }

  void after_tool_success(const InteractiveToolCall& effective, const Json& result) override {
    contract_.observe_success(effective, result);
  }

  std::vector<std::string> take_round_notes() override { return contract_.take_round_notes(); }

  Result<FinalAnswerStep> before_saved_path_link(std::string& text, const ProviderTurnOutput& output) override {
    // A correction becomes a user message in the prompt list, so it reaches the model with the
    // next round's catch-up.
    return contract_.finish_answer(text, output.content, [&](std::string correction) {
      append_user_text(std::move(correction));
    });
  }

  FinalAnswerStep after_saved_path_link(std::string& /*text*/) override {
    contract_.complete();
    // A wander answer is accepted once a tool round has been done or the budget is used up. The
    // budget test bounds the reminders, so a model that keeps ignoring them still gets its answer
    // through.
    if (wander_ && !tool_round_done_ && eligible_rounds_ < kToolEligibleRoundBudget) {
      append_user_text(std::string(kWanderReadReminder));
      return FinalAnswerStep::another_round;
    }
    return FinalAnswerStep::finish;
  }

 private:
  // A round's request body holding the turn's kept messages and tool list, moved in, and
  // moved back when the round is done with it.
  struct BodyLoan {
    BodyLoan(OpenAiTurnLoop& loop, Json system_message, bool stream, bool with_tools) : loop_(loop) {
      Json messages = Json::array();
      messages.get_ref<Json::array_t&>().reserve(loop.openai_messages_.size() + 1);
      messages.push_back(std::move(system_message));
      // Each kept message is left as a null value in its slot, so the vector keeps its length and
      // the destructor can assign back by index. Nothing may read, add or remove kept messages
      // while a loan is alive.
      for (Json& message : loop.openai_messages_) messages.push_back(std::move(message));
      body = Json{{"model", loop.input_.route.model}, {"messages", std::move(messages)}, {"stream", stream}};
      if (with_tools) body["tools"] = std::move(loop.tool_list_.schemas);
      tools_lent_ = with_tools;
    }
    // Slot 0 holds the system message, so body message n returns to kept slot n - 1. With three
    // kept messages the array has four entries, and entry 3 goes back to slot 2. The array must
    // therefore not be reordered or resized during the request.
    ~BodyLoan() {
      auto& messages = body["messages"].get_ref<Json::array_t&>();
      for (std::size_t index = 1; index < messages.size(); ++index) {
        loop_.openai_messages_[index - 1] = std::move(messages[index]);
      }
      // Without the flag, indexing a body that has no tools would insert a null and overwrite the
      // kept schemas with it.
      if (tools_lent_) loop_.tool_list_.schemas = std::move(body["tools"]);
    }
    BodyLoan(const BodyLoan&) = delete;
    BodyLoan& operator=(const BodyLoan&) = delete;

    Json body;

   private:
    OpenAiTurnLoop& loop_;
    bool tools_lent_ = false;
  };

  // Converts the prompt messages added since the last round, and writes each once: a
  // message never changes after it joined the list, so its converted form and text are
  // kept for the rest of the turn.
  void catch_up_prompt_messages() {
    // A prompt list shorter than the converted count means messages were removed, so everything is
    // converted again: with 12 converted and 5 left, the count restarts at 0 and ends at 5. Code
    // that edits an already converted message without shortening the list must reset this state
    // itself.
    if (converted_prompt_messages_ > prompt_messages_.size()) {
      converted_prompt_messages_ = 0;
      openai_messages_.clear();
      openai_message_texts_.clear();
    }
    for (; converted_prompt_messages_ < prompt_messages_.size(); ++converted_prompt_messages_) {
      auto converted =
          interactive_runtime_shared::canonical_message_to_openai_message(prompt_messages_[converted_prompt_messages_]);
      // A message with no converted form still advances the count, so it is not tried again.
      // Positions in the two kept lists can therefore lag behind those in prompt_messages_.
      if (!converted) continue;
      openai_message_texts_.push_back(dump_compact(*converted));
      openai_messages_.push_back(std::move(*converted));
    }
  }

  bool wander_;
  bool wander_tools_offered_ = false;
  bool streamed_ = false;
  std::uint64_t round_number_ = 0;
  provider_compat::ProviderProfile profile_;
  AuthoringContractTurn contract_;
  TurnToolList tool_list_;
  // Counts prompt messages examined, including those that gave no converted form, so it can exceed
  // the size of the lists below.
  std::size_t converted_prompt_messages_ = 0;
  // Parallel to openai_message_texts_: same length, same order, each text the compact dump of its
  // message. Change both together, or the body and its text will differ.
  std::vector<Json> openai_messages_;
  std::vector<std::string> openai_message_texts_;
};

}  // namespace

// An effort set on the route wins unchecked. Otherwise the protocol, the host in the base URL and
// the model name must all match before a default is given. The name is trimmed, lowercased and
// compared by prefix: " GPT-5-mini " gives "low", while "gpt-4o" or a name with a vendor in front,
// such as "openai/o3", gives nothing.
std::optional<std::string> openai_reasoning_effort(const ai_model_manager::AiResolvedRoute& route) {
  if (route.reasoning_effort) return route.reasoning_effort;
  if (ascii_lower(trim_text(route.protocol)) != "openai") return std::nullopt;
  if (ascii_lower(trim_text(route.base_url)).find("api.openai.com") == std::string::npos) return std::nullopt;
  const std::string model = ascii_lower(trim_text(route.model));
  for (std::string_view prefix : {"gpt-5", "o1", "o3", "o4"}) {
    if (model.starts_with(prefix)) return "low";
  }
  return std::nullopt;
}

Result<std::string> run_openai_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                        std::optional<std::string> session_id,
                                                        const ai_model_manager::AiResolvedRoute& route,
                                                        std::string message, std::optional<Json> attachment,
                                                        std::string runtime_mode) {
  // The loop lives for exactly one turn. Its destructor runs after the result is made, so the tool
  // list is handed on whether the turn succeeded or failed.
  OpenAiTurnLoop loop(app, state,
                      InteractiveTurnInput{std::move(session_id), route, std::move(message), std::move(attachment),
                                           std::move(runtime_mode)});
  return loop.run();
}

}  // namespace vantor::interactive_runtime
