// src/interactive_runtime/streamed_runtimes.cpp
#include "interactive_runtime/streamed_runtimes.h"

#include <chrono>

#include <fmt/format.h>

#include "interactive_runtime_shared/chat_run_state.h"
#include "base/text_helpers.h"
#include "chat_turn/tool_call_records.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "http_utils/curl_requests.h"
#include "http_utils/error_details.h"
#include "interactive_runtime/messages/anthropic_messages.h"
#include "interactive_runtime/messages/gemini_contents.h"
#include "interactive_runtime/messages/message_bundle.h"
#include "interactive_runtime/sse_readers.h"
#include "interactive_runtime/turn_loop.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "llm_transport/sse_lines.h"
#include "llm_transport/sse_post.h"
#include "llm_transport/streaming.h"
#include "official_support/ai_responses.h"

namespace vantor::interactive_runtime {

namespace {

const char* streamed_flag_text(bool flag) { return flag ? "true" : "false"; }

// `body.dump()`, with `text` written as the value of the member `key` (a placeholder in
// the body): the same bytes as dumping the body with that value in place.
std::string body_text_with(const Json& body, std::string_view key, const std::string& text) {
  std::string out;
  for (auto member = body.begin(); member != body.end(); ++member) {
    out += out.empty() ? '{' : ',';
    out += Json(member.key()).dump();
    out += ':';
    out += member.key() == key ? text : member.value().dump();
  }
  out += out.empty() ? "{}" : "}";
  return out;
}

// The loop of the two runtimes that read their answer as a stream of events: the same
// thought rule, tool records and debug lines; each protocol builds its request and
// reads its own events.
class StreamedTurnLoop : public InteractiveTurnLoop {
 public:
  using InteractiveTurnLoop::InteractiveTurnLoop;
  ~StreamedTurnLoop() override { keep_turn_tool_list(std::move(tool_list_)); }

 protected:
  // The protocol's label in debug lines: "gemini-runtime", "anthropic-runtime".
  virtual std::string_view runtime_label() const = 0;

  // The request of one round; the reader gets the answer's lines.
  struct StreamedRequest {
    llm_transport::SsePostRequest post;
    std::unique_ptr<StreamedAnswerReader> reader;
  };
  virtual Result<StreamedRequest> build_request(const InteractiveRound& round) = 0;

  // After a successful stream; the Gemini runtime writes its stream trace line.
  virtual void stream_finished(const StreamedAnswer& /*answer*/, bool /*stopped*/) {}

  // Whether the answer reached the protocol's own end; one that did not was cut off
  // (a dropped connection, a proxy that closed the body) and is not a finished reply.
  virtual bool answer_ended(const StreamedAnswer& answer) const = 0;

  // Thinking goes to the front end live as thought, never into the answer.
  ThoughtTextSink thought_sink() {
    if (!input_.session_id) return {};
    return [this](std::string_view text) {
      // Kept as sent, a lone space included: it is the one between two fragments' words.
      if (!text.empty()) events::emit_runtime_text_delta(app_, *input_.session_id, "thought", std::string(text));
    };
  }

  // Text before the first tool call goes to the front end live.
  ResponseTextSink response_sink() {
    if (!input_.session_id) return {};
    return [this, responding = false](std::string_view text, const std::string& answer_so_far) mutable {
      const std::string& session_id = *input_.session_id;
      (void)interactive_runtime_shared::append_chat_runtime_partial(state_, session_id, text, answer_so_far);
      events::emit_runtime_task_checkpoint_saved(app_, std::nullopt, session_id, "chat.thought_end",
                                                 "thought stream completed", std::nullopt);
      if (!responding) {
        events::emit_runtime_stream_start(app_, session_id, "responding", input_.runtime_mode);
        responding = true;
      }
      events::emit_runtime_text_delta(app_, session_id, "response", text);
    };
  }

  Result<ProviderTurnOutput> request_round(const InteractiveRound& round) override {
    round_number_ = round.number;
    const auto started = std::chrono::steady_clock::now();
    append_debug_log_state(
        state_, fmt::format("[timing][{}][{}] turn-{}-request elapsed=0ms", runtime_label(), debug_subject(),
                            round.number));
    auto request = build_request(round);
    if (!request) return fail(request.error());
    if (input_.session_id) request->post.cancel = interactive_runtime_shared::chat_runtime_stop_flag(state_, *input_.session_id);

    std::optional<std::string> read_error;
    StreamedAnswerReader& reader = *request->reader;
    auto posted = llm_transport::post_json_sse_stream(request->post, [&](std::string_view line) {
      auto more = reader.feed_line(line);
      if (!more) {
        read_error = more.error().message();
        return false;
      }
      return *more;
    });
    if (!posted) return fail(posted.error());
    if (read_error) return fail(*read_error);
    if (input_.session_id && interactive_runtime_shared::is_chat_runtime_cancel_requested(state_, *input_.session_id)) {
      return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    }
    if (posted->status < 200 || posted->status > 299) {
      // A refusal may repeat the key; the error and its log line are made from the masked body.
      const auto details = http_utils::http_error_details_from_text(
          static_cast<std::uint16_t>(posted->status), http_utils::without_key(posted->error_body, input_.route.api_key));
      append_debug_trace_state(
          state_, fmt::format("{} | runtimeMode={} model={}",
                              http_utils::http_error_debug_line("ai-http", "POST", request->post.url, details),
                              input_.runtime_mode, input_.route.model));
      return fail(http_utils::http_error("AI request", details));
    }
    StreamedAnswer answer = reader.finish();
    stream_finished(answer, posted->stopped);
    if (!answer_ended(answer)) {
      // A body without a single event (an HTML page, a proxy's gzip answer) is named
      // with what came instead.
      std::string message(llm_transport::openai::kStreamClosedBeforeEnd);
      if (!posted->saw_event_data) {
        message += ": " + llm_transport::unexpected_stream_body(posted->content_type, posted->head);
      }
      return fail(std::move(message));
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    append_debug_log_state(state_, fmt::format("[timing][{}][{}] turn-{}-response elapsed={}ms",
                                                            runtime_label(), debug_subject(), round.number,
                                                            elapsed.count()));
    ProviderTurnOutput output;
    output.content = std::move(answer.text);
    output.tool_calls = std::move(answer.tool_calls);
    output.finish_reason = std::move(answer.finish_reason);
    return output;
  }

  std::optional<std::string> tool_round_thought(const ProviderTurnOutput& output) override { return output.content; }

  void tool_call_finished(const InteractiveToolCall& call, bool /*success*/,
                          std::chrono::milliseconds elapsed) override {
    append_debug_log_state(state_, fmt::format("[timing][{}][{}] turn-{}-tool-{} elapsed={}ms",
                                                            runtime_label(), debug_subject(), round_number_,
                                                            call.name, elapsed.count()));
  }

  // A failed call is not recorded in the store: its error went back to the model.
  Result<void> record_tool_failure(const InteractiveToolCall&, const InteractiveToolCall&,
                                   const std::string&) override {
    return {};
  }

  // A store problem never ends the turn here.
  Result<void> record_tool_success(const InteractiveToolCall& /*requested*/, const InteractiveToolCall& effective,
                                   const tools::BudgetedToolOutput& output, const Json& result) override {
    if (!input_.session_id) return {};
    chat_turn::ToolResultInput record;
    record.session_id = *input_.session_id;
    record.call_id = effective.id;
    record.tool_name = effective.name;
    record.budgeted_text = output.text;
    record.full_text = result.dump(2, ' ', false, Json::error_handler_t::replace);
    record.truncated = output.truncated;
    record.snippet = interactive_runtime_shared::text_snippet(output.text, 1200);
    record.result = result;
    (void)chat_turn::record_tool_result(state_, record);
    return {};
  }

  // The protocol's form of the turn's tool list (null when it sends none) with its
  // text, kept with the text of the list it was made from: a round whose list is
  // unchanged sends it as it was, without converting and writing it again.
  struct ProtocolTools {
    std::string from;
    Json value;
    std::string text;
  };
  template <class Convert>
  const ProtocolTools& protocol_tools(Convert convert) {
    refresh_turn_tool_list(state_, input_.runtime_mode, session_view(), tool_list_);
    if (!protocol_tools_ || protocol_tools_->from != tool_list_.text) {
      protocol_tools_.reset();
      ProtocolTools made;
      made.value = convert(tool_list_.schemas);
      // May throw on text that is not UTF-8, as writing the whole body would.
      if (!made.value.is_null()) made.text = made.value.dump();
      made.from = tool_list_.text;
      protocol_tools_ = std::move(made);
    }
    return *protocol_tools_;
  }

  std::uint64_t round_number_ = 0;

 private:
  TurnToolList tool_list_;
  std::optional<ProtocolTools> protocol_tools_;
};

class GeminiTurnLoop final : public StreamedTurnLoop {
 public:
  using StreamedTurnLoop::StreamedTurnLoop;

 protected:
  std::string_view protocol_label() const override { return "gemini"; }
  std::string_view runtime_label() const override { return "gemini-runtime"; }
  // Any finishReason (or "[DONE]") ends a Gemini answer.
  bool answer_ended(const StreamedAnswer& answer) const override { return answer.finish_reason.has_value(); }

  Result<StreamedRequest> build_request(const InteractiveRound& round) override {
    Json body = {{"contents", canonical_messages_to_gemini_contents(prompt_messages_)},
                 {"system_instruction", {{"parts", Json::array({Json{{"text", round.system_prompt}}})}}}};
    StreamedRequest request;
    try {
      const ProtocolTools* tools = nullptr;
      if (round.offers_tools) {
        tools = &protocol_tools([](const Json& schemas) {
          Json declarations = Json::array();
          if (schemas.is_array()) {
            for (const Json& tool : schemas) {
              if (tool.is_object() && tool.contains("function")) declarations.push_back(tool["function"]);
            }
          }
          if (declarations.empty()) return Json();
          return Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
        });
        if (tools->value.is_null()) {
          tools = nullptr;
        } else {
          body["tools"] = nullptr;
          if (eligible_rounds_ == 1 && input_.runtime_mode == "wander") {
            body["toolConfig"] = {{"functionCallingConfig", {{"mode", "ANY"}}}};
          }
        }
      }
      request.post.body = tools ? body_text_with(body, "tools", tools->text) : body.dump();
    } catch (const Json::exception& error) {
      return fail(error.what());
    }
    request.post.url = gemini_stream_url(input_.route);
    request.reader = std::make_unique<GeminiAnswerReader>(debug_subject(), response_sink(), thought_sink());
    return request;
  }

  void stream_finished(const StreamedAnswer& answer, bool stopped) override {
    append_debug_trace_state(
        state_, fmt::format("[runtime][stream][gemini][{}] terminal_reason={} done={} eof={} content_chars={} "
                            "tool_calls={} status_success=true stderr=",
                            input_.session_id.value_or("no-session"), answer.finish_reason.value_or("none"),
                            streamed_flag_text(answer.done), streamed_flag_text(!stopped), char_count(answer.text),
                            answer.tool_calls.size()));
  }
};

class AnthropicTurnLoop final : public StreamedTurnLoop {
 public:
  using StreamedTurnLoop::StreamedTurnLoop;

 protected:
  std::string_view protocol_label() const override { return "anthropic"; }
  std::string_view runtime_label() const override { return "anthropic-runtime"; }
  bool answer_ended(const StreamedAnswer& answer) const override { return answer.done; }

  Result<StreamedRequest> build_request(const InteractiveRound& round) override {
    const bool wander = input_.runtime_mode == "wander";
    Json body = {{"model", input_.route.model},
                 {"system", round.system_prompt},
                 {"messages", canonical_messages_to_anthropic_messages(prompt_messages_)},
                 {"max_tokens", wander ? 900 : 2048},
                 {"stream", true}};
    StreamedRequest request;
    try {
      const ProtocolTools* tools = nullptr;
      if (round.offers_tools) {
        tools = &protocol_tools([](const Json& schemas) {
          Json converted = anthropic_tools_from_function_schemas(schemas);
          return converted.empty() ? Json() : converted;
        });
        if (tools->value.is_null()) {
          tools = nullptr;
        } else {
          body["tools"] = nullptr;
          if (eligible_rounds_ == 1 && wander) body["tool_choice"] = {{"type", "any"}};
        }
      }
      request.post.body = tools ? body_text_with(body, "tools", tools->text) : body.dump();
    } catch (const Json::exception& error) {
      return fail(error.what());
    }
    request.post.url = http_utils::normalize_anthropic_base_url(input_.route.base_url) + "/messages";
    request.post.headers = {"anthropic-version: 2023-06-01",
                            "x-api-key: " + input_.route.api_key.value_or("")};
    request.reader = std::make_unique<AnthropicAnswerReader>(debug_subject(), response_sink());
    return request;
  }
};

}  // namespace

std::string gemini_stream_url(const ai_model_manager::AiResolvedRoute& route) {
  std::string url = official_support::gemini_url(route.base_url, "/models/" + route.model + ":streamGenerateContent",
                                                 route.api_key);
  url += url.find('?') == std::string::npos ? "?alt=sse" : "&alt=sse";
  return url;
}

Json anthropic_tools_from_function_schemas(const Json& schemas) {
  Json tools = Json::array();
  if (!schemas.is_array()) return tools;
  for (const Json& schema : schemas) {
    if (!schema.is_object()) continue;
    auto function = schema.find("function");
    if (function == schema.end()) continue;
    Json tool = Json::object();
    tool["name"] = function->is_object() && function->contains("name") && (*function)["name"].is_string()
                       ? (*function)["name"]
                       : Json("tool");
    tool["description"] = function->is_object() && function->contains("description") &&
                                  (*function)["description"].is_string()
                              ? (*function)["description"]
                              : Json("");
    if (function->is_object() && function->contains("parameters")) {
      tool["input_schema"] = (*function)["parameters"];
    } else {
      tool["input_schema"] = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

Result<std::string> run_gemini_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                        std::optional<std::string> session_id,
                                                        const ai_model_manager::AiResolvedRoute& route,
                                                        std::string message, std::optional<Json> attachment,
                                                        std::string runtime_mode) {
  GeminiTurnLoop loop(app, state,
                      InteractiveTurnInput{std::move(session_id), route, std::move(message), std::move(attachment),
                                           std::move(runtime_mode)});
  return loop.run();
}

Result<std::string> run_anthropic_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                           std::optional<std::string> session_id,
                                                           const ai_model_manager::AiResolvedRoute& route,
                                                           std::string message, std::optional<Json> attachment,
                                                           std::string runtime_mode) {
  AnthropicTurnLoop loop(app, state,
                         InteractiveTurnInput{std::move(session_id), route, std::move(message),
                                              std::move(attachment), std::move(runtime_mode)});
  return loop.run();
}

}  // namespace vantor::interactive_runtime
