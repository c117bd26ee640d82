#pragma once

// Loopback OpenAI-compatible provider helpers for the sub-agent tests: the reply that
// carries a child's answer.

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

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

}  // namespace vantor::subagent_testing
