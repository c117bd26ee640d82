#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/transport_raw_server.h"

namespace vantor::testing {

// Server-Sent Events text: one "data: <payload>" event per payload, each closed by a
// blank line.
std::string sse_events(const std::vector<std::string>& payloads);

// The events of an OpenAI-compatible chat completion streaming `answer` in one delta and
// stopping, "[DONE]" last.
std::string openai_answer_events(const std::string& answer);

// A raw-server script that answers with these events as a stream and closes.
TransportRawServer::Script sse_replay(std::vector<std::string> payloads, int status = 200);

// A raw-server script that streams these events and then keeps the connection open
// without a byte until `release` is set (ten seconds at most): a stalled provider.
TransportRawServer::Script sse_replay_then_stall(std::vector<std::string> payloads,
                                                 std::shared_ptr<std::atomic<bool>> release);

}  // namespace vantor::testing
