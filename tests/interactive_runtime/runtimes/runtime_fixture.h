/*
 * Builds model answers as event payload strings for three protocols and runs the matching chat
 * runtime on a session kept in a temporary home. A test hands such payloads to a stub server,
 * makes a route to it and calls run(), which returns the turn's result. The lookup helpers then
 * read the recorded events and the run state, or watch the events from another thread while the
 * turn is going. Resetting the state leaves recorded events in place.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "base/result.h"
#include "interactive_runtime/openai_runtime.h"
#include "interactive_runtime/streamed_runtimes.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::interactive_runtime::test {

using testing::RawRequest;
using testing::TransportRawServer;

enum class Protocol { openai, gemini, anthropic };

inline const char* protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::gemini:
      return "gemini";
    case Protocol::anthropic:
      return "anthropic";
    case Protocol::openai:
      break;
  }
  return "openai";
}

// Event payloads of one model answer, per protocol.
inline std::vector<std::string> text_answer(Protocol protocol, const std::string& text) {
  switch (protocol) {
    case Protocol::gemini:
      // The extra brace level around an object makes it the single element of an array, so
      // candidates and parts come out as lists. Text and finishReason share one event here, so
      // dropping a payload cannot separate the text from the ending.
      return {Json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}}}.dump()};
    case Protocol::anthropic:
      return {Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
                  .dump(),
              Json{{"type", "message_stop"}}.dump()};
    case Protocol::openai:
      break;
  }
  return {Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"};
}

// One tool call without an id of its own where the protocol allows that.
inline std::vector<std::string> tool_call_answer(Protocol protocol, const std::string& name, const Json& arguments,
                                                 const std::string& id = "c1") {
  // Only the openai branch uses id; the other two send the call without one, so the runtime has to
  // supply it.
  switch (protocol) {
    case Protocol::gemini:
      return {Json{{"candidates",
                    {{{"content", {{"parts", {{{"functionCall", {{"name", name}, {"args", arguments}}}}}}}},
                      {"finishReason", "STOP"}}}}}
                  .dump()};
    case Protocol::anthropic:
      // The block opens with an empty input and the arguments follow as text: {"path":"a"} is
      // dumped and sent as a JSON string in partial_json. Gemini above carries the same arguments
      // as a nested object.
      return {Json{{"type", "content_block_start"},
                   {"index", 0},
                   {"content_block", {{"type", "tool_use"}, {"name", name}, {"input", Json::object()}}}}
                  .dump(),
              Json{{"type", "content_block_delta"},
                   {"index", 0},
                   {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}
                  .dump(),
              Json{{"type", "message_stop"}}.dump()};
    case Protocol::openai:
      break;
  }
  return {Json{{"choices",
                {{{"delta",
                   {{"tool_calls",
                     {{{"index", 0}, {"id", id}, {"type", "function"},
                       {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}}}}}}}
              .dump(),
          Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"};
}

// A fresh home with one chat session "s1" and the event recorder.
class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture() { reset_state({}); }

  // Callers pass {} for an empty optional, which means a session without metadata, not one with an
  // empty object. The new AppState replaces the old one at the same path, so references into the
  // previous state are invalid after this call.
  void reset_state(std::optional<Json> metadata) {
    store::AppStore store;
    store.active_space_id = "default";
    store::ChatSessionRecord session;
    session.id = "s1";
    session.title = "chat";
    session.updated_at = "2026-01-01T00:00:00Z";
    session.metadata = std::move(metadata);
    store.chat_sessions.push_back(session);
    state_ = std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  static ai_model_manager::AiResolvedRoute route(Protocol protocol, const std::string& base_url,
                                                 std::string model = "test-model") {
    ai_model_manager::AiResolvedRoute route;
    route.protocol = protocol_name(protocol);
    route.base_url = base_url;
    route.model = std::move(model);
    route.api_key = "sk-test";
    return route;
  }

  // The protocol argument alone picks the runtime here; route.protocol is just passed along, so
  // both should name the same one. The call returns the finished turn's result, and the default
  // session matches the one made by reset_state().
  Result<std::string> run(Protocol protocol, const ai_model_manager::AiResolvedRoute& route,
                          std::optional<std::string> session = std::string("s1"), std::string mode = "default",
                          std::string message = "hi") {
    switch (protocol) {
      case Protocol::gemini:
        return run_gemini_interactive_chat_runtime(recorder_, *state_, std::move(session), route, std::move(message),
                                                   std::nullopt, std::move(mode));
      case Protocol::anthropic:
        return run_anthropic_interactive_chat_runtime(recorder_, *state_, std::move(session), route,
                                                      std::move(message), std::nullopt, std::move(mode));
      case Protocol::openai:
        break;
    }
    return run_openai_interactive_chat_runtime(recorder_, *state_, std::move(session), route, std::move(message),
                                               std::nullopt, std::move(mode));
  }

  // Returns a copy taken inside the callback, so it can be read after with() has returned. An id
  // with no run state gives nullopt, which a caller must rule out before using ->.
  std::optional<runtime_records::ChatRuntimeStateRecord> run_state(const std::string& session_id) {
    return *state_->chat_runtime_states.with(
        [&](auto& states) -> std::optional<runtime_records::ChatRuntimeStateRecord> {
          auto found = states.find(session_id);
          if (found == states.end()) return std::nullopt;
          return found->second;
        },
        "poisoned");
  }

  // Payloads of the runtime events of one type ("runtime:tool-start", ...).
  std::vector<Json> events_of(std::string_view type) const {
    std::vector<Json> found;
    for (const Json& envelope : recorder_.payloads_of("runtime:event")) {
      if (envelope.value("eventType", "") == type) found.push_back(envelope["payload"]);
    }
    return found;
  }

  std::vector<Json> checkpoints_of(std::string_view type) const {
    std::vector<Json> found;
    for (const Json& payload : events_of("runtime:checkpoint")) {
      if (payload.value("checkpointType", "") == type) found.push_back(payload);
    }
    return found;
  }

  // Waits until a runtime event of that type was emitted.
  bool wait_for_event(std::string_view type, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    // Looks at everything recorded so far, so an event from an earlier turn counts at once; clear
    // the recorder first when that matters. A zero timeout returns false without looking.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!events_of(type).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Declared before state_, whose path lies inside this home. Members are destroyed in reverse
  // order, so the state is gone before the home is.
  testing::TempHome home_;
  std::unique_ptr<AppState> state_;
  testing::EventRecorder recorder_;
};

// The messages of a request body that the model reads as user text.
inline std::vector<std::string> user_texts(Protocol protocol, const Json& body) {
  std::vector<std::string> texts;
  const Json& list = protocol == Protocol::gemini ? body["contents"] : body["messages"];
  for (const Json& message : list) {
    if (message.value("role", "") != "user") continue;
    const Json& content = protocol == Protocol::gemini ? message["parts"] : message["content"];
    // Content may be one string or a list of parts. Each text part gives its own entry, so parts
    // "a" and "b" yield two texts, and a part without string text, such as a functionResponse,
    // yields none.
    if (content.is_string()) {
      texts.push_back(content.get<std::string>());
    } else if (content.is_array()) {
      for (const Json& part : content) {
        if (part.contains("text") && part["text"].is_string()) texts.push_back(part["text"].get<std::string>());
      }
    }
  }
  return texts;
}

// Tests only that the key exists: an empty tools list still counts as offered.
inline bool offers_tools(const Json& body) { return body.contains("tools"); }

}  // namespace vantor::interactive_runtime::test
