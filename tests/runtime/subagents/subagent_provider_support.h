#pragma once

// Loopback OpenAI-compatible provider helpers for the sub-agent tests: the reply that
// carries a child's answer, and the real protocol runtimes the agent loop talks through.

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent/provider.h"
#include "base/json.h"
#include "interactive_runtime/openai_runtime.h"
#include "interactive_runtime/streamed_runtimes.h"

namespace vantor::subagent_testing {

// `answer` as the assistant's whole content, streamed or not as the request asks.
inline void answer_chat_completion(const httplib::Request& request, httplib::Response& response,
                                   const std::string& answer) {
  const Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", answer}}}, {"finish_reason", "stop"}}}}};
  const Json whole = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}},
                                    {"finish_reason", "stop"}}}}};
  if (request.body.find("\"stream\":true") != std::string::npos) {
    response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
  } else {
    response.set_content(whole.dump(), "application/json");
  }
}

// The agent loop reaches the provider through the real protocol runtimes while this lives.
struct ScopedRealRuntimes {
  ScopedRealRuntimes() {
    agent::provider::set_interactive_runtimes({&interactive_runtime::run_openai_interactive_chat_runtime,
                                               &interactive_runtime::run_gemini_interactive_chat_runtime,
                                               &interactive_runtime::run_anthropic_interactive_chat_runtime});
  }
  ~ScopedRealRuntimes() { agent::provider::set_interactive_runtimes({}); }
  ScopedRealRuntimes(const ScopedRealRuntimes&) = delete;
  ScopedRealRuntimes& operator=(const ScopedRealRuntimes&) = delete;
};

}  // namespace vantor::subagent_testing
